// A JScript host of both components, run by wine's cscript:
//   cscript //nologo host.js <port> [<printer>]
// A whole sale, a refund, a cash entry, the X report and the day's totals
// through KasixProj.Kasix on COM<port>, then a draft document through
// ListarLib.Listar on <printer> (without one, the printer service's failure
// must come back as an exception).
// JScript passes every argument by value: the answer pair and the other
// by-reference results stay with the component, so this host checks the
// results the methods return; the test script checks the printer's totals.
// The last line is "SENTINEL checks=<n> failed=<m>" (cscript ends silently
// with code 0 on a script error).
var checks = 0, failed = 0;
function check(ok, what) {
    checks++;
    if (!ok) {
        failed++;
        WScript.Echo("FAIL: " + what);
    }
}

var port = parseInt(WScript.Arguments.Item(0), 10);
var printer = WScript.Arguments.length > 1 ? WScript.Arguments.Item(1) : "";

var k = new ActiveXObject("KasixProj.Kasix");
check(k.VerzijaKasix() === "8208/140508", "VerzijaKasix");
check(k.PratiKomandaSoRezultatFlex("", "", "") === false, "empty command refused");
check(k.PratiSirovaKomanda("") === false, "empty raw command refused");
// A status text shorter than six characters is an invalid argument, raised
// to the script as an exception.
var prevedi = 0;
try {
    k.DijagnostikaPrevedi("abc");
} catch (e) {
    prevedi = e.number >>> 0;
}
check(prevedi === 0x800A0005, "short status text: error " + prevedi.toString(16));

var h = k.InicirajPort(port);
check(h > 0, "InicirajPort(" + port + ") = " + h);
var r = "", s = "";
check(k.PostNaslovSka("MARKET KAJ BORO", 2, r, s) === true, "PostNaslovSka");
check(k.PocniSmetka(r, s) === true, "PocniSmetka");
check(k.PecatiRedMK("Mleko 1l", 1, 62, 5, r, s) === true, "PecatiRedMK");
check(k.PecatiRed("Sapun za race", 2, 48.9, 18, r, s) === true, "PecatiRed");
check(k.PlakanjeNaSmetkaSoNacin("Vi blagodarime", "", "P", 200, r, s) === true, "payment");
check(k.ZatvaranjeNaSmetka(r, s) === true, "ZatvaranjeNaSmetka");
check(k.PocniStornoSmetka(r, s) === true, "PocniStornoSmetka");
check(k.PecatiRed("Mleko 1l", 1, 62, 5, r, s) === true, "refund line");
check(k.PlakanjeNaSmetka("", "", r, s) === true, "refund payment");
check(k.ZatvaranjeNaStornoSmetka(r, s) === true, "ZatvaranjeNaStornoSmetka");
check(k.VnesPari(250, r, s) === true, "VnesPari");
check(k.PecatiBezNuliranje(r, s) === true, "X report");
check(k.DnevenEkran(0, 0, 0, r, s) === "", "DnevenEkran");
var lines = k.DijagnostikaEkran(r, s);
check(lines !== "GRESKA VO KOMUNIKACIJA SO PRINTEROT", "DijagnostikaEkran");
check(k.PratiSirovaKomanda("J") === true, "raw status request");
check(k.ZatvoriPort() === 0, "ZatvoriPort");

var l = new ActiveXObject("ListarLib.Listar");
l.yy = 7.5;
check(l.yy === 7.5, "yy property");
if (printer === "") {
    var code = 0;
    try {
        l.PostaviPrinter("Nema takov", -1, -1);
    } catch (e) {
        code = e.number;
    }
    check((code >>> 0) === 0x80040501, "no printer: error " + (code >>> 0).toString(16));
} else {
    l.PostaviPrinter(printer, -1, -1);
    l.PostaviFont("Draft 12cpi");
    l.PecatiZaglavie(10, 10, 5, "MARKET KAJ BORO", "ul. Partizanska 12", "Bitola");
    l.PecatiNaslTablica(10, "Artikl                Kol.      Cena");
    l.PecatiRed(10, "Mleko 1l               1     62.00");
    l.DodajProred(3);
    l.SkokniRed();
    l.PecXY0(100, 50, "VKUPNO 159.80");
    l.PostaviY(70);
    check(l.yy === 70, "PostaviY");
    l.ZavrsiPrinter(0, "159.80");
}
WScript.Echo("SENTINEL checks=" + checks + " failed=" + failed);
