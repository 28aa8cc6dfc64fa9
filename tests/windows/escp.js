// The ESC/P printers of the spooler, run by wine's cscript:
//   cscript //nologo escp.js <ESC/P printer> <GDI printer> <refusing printer>
//   cscript //nologo escp.js --unreadable-setting <printer>
// Prints one document through ListarLib.Listar on each printer: the first
// two must take it (LISTAR_ESCP names the first, the second stays a GDI
// printer), the third is named in LISTAR_ESCP but its spooler refuses the job,
// which must come back as the printer service's SpoolerFailed (0x80040506).
// With --unreadable-setting (LISTAR_ESCP holds an entry that cannot be read)
// setting any printer must fail with RefusedValue (0x80040502).
// The calls of printDocument are those of tests/escp/escp_wine_reference.cpp,
// one for one: scripts/test-windows.sh compares the bytes the spooler
// delivers with what that program writes on the POSIX service.
// Every check prints "FAIL: ..." when it fails; the last line is
// "SENTINEL checks=<n> failed=<m>" (cscript ends silently with code 0 on a
// script error).
var checks = 0, failed = 0;
function check(ok, what) {
    checks++;
    if (!ok) {
        failed++;
        WScript.Echo("FAIL: " + what);
    }
}

function printDocument(l, printer) {
    l.PostaviPrinter(printer, -1, -1);
    l.PostaviFont("Zdebeleni");
    l.PecatiZaglavie(15, 12, 5.5, "TRGOVIJA LISTAR", "ul. Partizanska 12",
                     "\u0411\u0438\u0442\u043E\u043B\u0430");
    l.PostaviFont("Elt");
    l.PostaviY(45);
    l.PecatiNaslTablica(15, "Rb  Artikal              Kol.      Iznos");
    l.PostaviFont("Condensed");
    l.PecatiRed(15, " 1  Leb beli 500g           2      71.00");
    l.PecatiRed(15, " 2  Sapun za race           3     146.70");
    l.DodajProred(4);
    l.PostaviFont("EltBold");
    l.PecatiRed(15, "Vkupno:                          217.70");
    l.NovaStrana();
    l.PostaviFont("Cond15");
    l.PostaviY(20);
    l.PecatiRed(20, "Vtora strana");
    l.PostaviFont("Ogromni");
    l.PecXY0(30, 100, "\u041F\u0415\u0427\u0410\u0422");
    l.ZavrsiPrinter(0, "217.70");
}

// The failure code of one document (0: printed); its text in `text`.
var text = "";
function codeOf(printer) {
    text = "";
    try {
        printDocument(new ActiveXObject("ListarLib.Listar"), printer);
        return 0;
    } catch (e) {
        text = e.description;
        return e.number >>> 0;
    }
}

var code;
if (WScript.Arguments.Item(0) === "--unreadable-setting") {
    // LISTAR_ESCP holds an entry that cannot be read: no printer can be set.
    code = codeOf(WScript.Arguments.Item(1));
    check(code === 0x80040502, "unreadable LISTAR_ESCP: error 0x" + code.toString(16));
} else {
    var escp = WScript.Arguments.Item(0);
    var gdi = WScript.Arguments.Item(1);
    var refusing = WScript.Arguments.Item(2);
    code = codeOf(escp);
    check(code === 0, "ESC/P printer " + escp + ": error 0x" + code.toString(16));
    code = codeOf(gdi);
    check(code === 0, "GDI printer " + gdi + ": error 0x" + code.toString(16));
    code = codeOf(refusing);
    check(code === 0x80040506, "refusing printer " + refusing + ": error 0x" + code.toString(16));
    check(text.indexOf("\"" + refusing + "\"") >= 0, "the refusal names the printer: " + text);
}

WScript.Echo("SENTINEL checks=" + checks + " failed=" + failed);
