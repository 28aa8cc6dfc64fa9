// A sale receipt through KasixProj.Kasix, from JScript (Windows Script Host):
//   cscript //nologo sale.js [port]        (default 1: COM1)
// JScript passes every argument by value: the answer pair stays with the
// component, so the script checks the Boolean results and, at the end, asks
// the printer for its status lines with DijagnostikaEkran.
var port = WScript.Arguments.length > 0 ? parseInt(WScript.Arguments.Item(0), 10) : 1;

function done(ok, what) {
    if (!ok) {
        WScript.Echo(what + ": no answer from the printer");
        WScript.Quit(1);
    }
    WScript.Echo(what + ": done");
}

var k = new ActiveXObject("KasixProj.Kasix");
WScript.Echo("Kasix " + k.VerzijaKasix());

var handle = k.InicirajPort(port);
if (handle <= 0) {
    WScript.Echo("port " + port + " not opened: serial library code " + handle);
    WScript.Quit(1);
}

var r = "", s = "";
done(k.PocniSmetka(r, s), "open receipt");
// Description, quantity, unit price, tax rate in per cent.
done(k.PecatiRed("Caj od nane", 1, 55, 18, r, s), "line");
// Cash ("P"): 100.00 handed over, the printer prints the change.
done(k.PlakanjeNaSmetkaSoNacin("Vi blagodarime", "", "P", 100, r, s), "payment");
done(k.ZatvaranjeNaSmetka(r, s), "close receipt");

// The status lines; "2.3 ..." would mean the receipt is still open.
var lines = k.DijagnostikaEkran(r, s);
if (lines === "GRESKA VO KOMUNIKACIJA SO PRINTEROT" || lines.indexOf("2.3 ") >= 0) {
    WScript.Echo("status: " + lines);
    WScript.Quit(1);
}

// A run-time failure comes back as an exception with the failure code.
try {
    k.DijagnostikaPrevedi("abc");
} catch (e) {
    WScript.Echo("DijagnostikaPrevedi(\"abc\") failed with 0x" + (e.number >>> 0).toString(16));
}

k.ZatvoriPort();
WScript.Echo("Receipt printed.");
