' A VBScript host of both components, run by wine's cscript:
'   cscript //nologo host.vbs <port> [<printer>]
' A whole sale, a refund, a cash entry, the header, the status, the X report
' and the day's totals through KasixProj.Kasix on COM<port>, the by-reference
' results read back from the script's variables; then a draft document
' through ListarLib.Listar on <printer> (without one, the printer service's
' failure must come back as a script error).
' Every check prints "FAIL: ..." when it fails; the last line is
' "SENTINEL checks=<n> failed=<m>", which cscript only reaches when no script
' error stopped it (cscript ends silently with code 0 on a script error).
Option Explicit

Dim checks, failed
checks = 0 : failed = 0

Sub Check(ok, what)
    checks = checks + 1
    If Not ok Then
        failed = failed + 1
        WScript.Echo "FAIL: " & what
    End If
End Sub

Function Near(a, b)
    Near = Abs(CDbl(a) - CDbl(b)) < 0.005
End Function

Dim port, printer
port = CInt(WScript.Arguments(0))
printer = ""
If WScript.Arguments.Count > 1 Then printer = WScript.Arguments(1)

' ---- Kasix ----------------------------------------------------------------
Dim k, r, s, ok, h
Set k = CreateObject("KasixProj.Kasix")
Check k.VerzijaKasix() = "8208/140508", "VerzijaKasix"

r = "" : s = ""
ok = k.PratiKomandaSoRezultatFlex("", r, s)
Check ok = False, "empty command refused"
Check r = "Parametarot vlez e cmd+data, znaci -mora- da bide min. 1 znak dolg", "empty command text: " & r
Check s = "GRESNA vrednost za parametarot vlez", "empty command status: " & s

h = k.InicirajPort(port)
Check h > 0, "InicirajPort(" & port & ") = " & h

Dim vk0, vka0, vkb0, t
t = k.DnevenEkran(vk0, vka0, vkb0, r, s)
Check t = "", "DnevenEkran before the sale: " & t
Check IsNumeric(vk0), "day total is a number, not " & TypeName(vk0)
Check Len(s) = 6, "six status bytes, got " & Len(s)

Dim naslov, red
naslov = "MARKET KAJ BORO" : red = 1
Check k.PostNaslovSka(naslov, red, r, s), "PostNaslovSka: " & r
Check naslov = "MARKET KAJ BORO", "Naslov is only read"

' A sale: two articles in two tax groups, paid in cash with change.
Check k.PocniSmetka(r, s), "PocniSmetka: " & r
Check k.PecatiRed("Leb beli 500g", 2, 35.5, 5, r, s), "PecatiRed Leb: " & r
Check Left(r, 4) = "0001", "first line of the receipt: " & r
Check k.PecatiRed("Sapun za race", 3, 48.9, 18, r, s), "PecatiRed Sapun: " & r
Dim p1, p2, nacin, iznos
p1 = "Vi blagodarime" : p2 = "Dojdete pak" : nacin = "P" : iznos = 300
Check k.PlakanjeNaSmetkaSoNacin(p1, p2, nacin, iznos, r, s), "payment: " & r
Check iznos = 300 And nacin = "P", "payment inputs are only read"
Check k.ZatvaranjeNaSmetka(r, s), "ZatvaranjeNaSmetka: " & r

Dim vk1, vka1, vkb1
t = k.DnevenEkran(vk1, vka1, vkb1, r, s)
Check VarType(vk1) = vbSingle, "a day total written back is a Single, not " & TypeName(vk1)
Check t = "", "DnevenEkran after the sale: " & t
Check Near(vk1 - vk0, 2 * 35.5 + 3 * 48.9), "sale total " & (vk1 - vk0)

' A refund of one article.
Check k.PocniStornoSmetka(r, s), "PocniStornoSmetka: " & r
Check k.PecatiRed("Sapun za race", 1, 48.9, 18, r, s), "refund line: " & r
p1 = "" : p2 = ""
Check k.PlakanjeNaSmetka(p1, p2, r, s), "refund payment: " & r
Check k.ZatvaranjeNaStornoSmetka(r, s), "ZatvaranjeNaStornoSmetka: " & r

' Cash into the drawer, the status, the X report.
Check k.VnesPari(1000, r, s), "VnesPari: " & r
Dim lines
lines = k.DijagnostikaEkran(r, s)
Check lines <> "GRESKA VO KOMUNIKACIJA SO PRINTEROT", "DijagnostikaEkran"
Check k.PecatiBezNuliranje(r, s), "X report: " & r

' The printer's clock and an answer read through the raw channel.
Dim cas
cas = k.Procitaj_DatumCas(r, s)
Check cas <> "GRESKA VO KOMUNIKACIJA SO PRINTEROT" And cas <> "", "Procitaj_DatumCas: " & cas
Check k.PratiKomandaSoRezultatFlex("J", r, s), "raw status request"
Check Len(r) >= 6, "status answer: " & Len(r)

Dim vk2, vka2, vkb2
t = k.DnevenEkran(vk2, vka2, vkb2, r, s)
Check Near(vk2, vk1), "the refund is not a sale: " & vk2 & " / " & vk1
Check k.ZatvoriPort() = 0, "ZatvoriPort"

' ---- Listar ---------------------------------------------------------------
Dim l, e
Set l = CreateObject("ListarLib.Listar")
l.PostaviY 12.5
Check l.yy = 12.5, "yy property"
l.xx = 3
Check l.xx = 3, "xx property"
If printer = "" Then
    On Error Resume Next
    l.PostaviPrinter "Nema takov", -1, -1
    e = Err.Number
    On Error GoTo 0
    Check e = &H80040501, "no printer: error " & Hex(e)
Else
    l.PostaviPrinter printer, -1, -1
    l.PostaviFont "Draft 10cpi"
    l.PecatiZaglavie 10, 10, 5, "MARKET KAJ BORO", "ul. Partizanska 12", "Bitola"
    l.PecatiNaslTablica 10, "Artikl                Kol.      Cena"
    Dim row
    row = "Leb beli 500g          2     35.50"
    l.PecatiRed 10, row
    Check row = "Leb beli 500g          2     35.50", "PecatiRed text is only read"
    l.DodajProred 5
    Dim py
    l.PozicijaPoY py
    Check Near(l.yy - py, 5), "DodajProred moves yy 5 mm below the printer"
    l.SkokniRed
    l.PostaviNeDraftFont "Arial", 10
    l.PecXY0 120, 60, "VKUPNO 217.70"
    Dim px
    px = -1
    l.PozicijaPoX px
    Check px = 0, "after a line the printer stands at x 0: " & px
    l.NovaStrana
    Check l.yy = 0 And l.xx = 0, "NovaStrana resets the cursor"
    l.PecatiRed 10, row
    Dim vkupno
    vkupno = "217.70"
    l.ZavrsiPrinter 0, vkupno
    Check vkupno = "217.70", "ZavrsiPrinter leaves sVkIznos"
End If

WScript.Echo "SENTINEL checks=" & checks & " failed=" & failed
