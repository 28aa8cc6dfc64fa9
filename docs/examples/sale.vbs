' A sale receipt through KasixProj.Kasix, from VBScript (Windows Script Host):
'   cscript //nologo sale.vbs [port]        (default 1: COM1)
' VBScript passes variables by reference, so the answer pair (Rezultat,
' IzlezenStatus) comes back in r and s after every call.
Option Explicit

Dim k, r, s, port
port = 1
If WScript.Arguments.Count > 0 Then port = CInt(WScript.Arguments(0))

' Ends the script when a step did not go through: no completed exchange, or
' a status line that means the printer refused the command.
Sub Done(ok, what)
    Dim lines, refused
    If Not ok Then
        WScript.Echo what & ": no answer from the printer (" & r & ")"
        WScript.Quit 1
    End If
    lines = k.DijagnostikaPrevedi(s)
    For Each refused In Array("0.0 ", "0.1 ", "1.1 ", "2.0 ")
        If InStr(lines, refused) > 0 Then
            WScript.Echo what & ": refused by the printer:" & vbCrLf & lines
            WScript.Quit 1
        End If
    Next
    WScript.Echo what & ": done"
End Sub

Set k = CreateObject("KasixProj.Kasix")
WScript.Echo "Kasix " & k.VerzijaKasix()

Dim handle
handle = k.InicirajPort(port)
If handle <= 0 Then
    WScript.Echo "port " & port & " not opened: serial library code " & handle
    WScript.Quit 1
End If

r = "" : s = ""
Done k.PocniSmetka(r, s), "open receipt"
' Description, quantity, unit price, tax rate in per cent.
Done k.PecatiRed("Kafe espreso", 2, 60, 18, r, s), "line 1"
Done k.PecatiRed("Voda 0.5l", 1, 40, 5, r, s), "line 2"
' Cash ("P"): 200.00 handed over, the printer prints the change.
Done k.PlakanjeNaSmetkaSoNacin("Vi blagodarime", "", "P", 200, r, s), "payment"
Done k.ZatvaranjeNaSmetka(r, s), "close receipt"

Dim total, groupA, groupB
If k.DnevenEkran(total, groupA, groupB, r, s) <> "" Then
    WScript.Echo "day totals: no answer from the printer"
    WScript.Quit 1
End If
WScript.Echo "day totals: " & total & " (group A " & groupA & ", group B " & groupB & ")"

k.ZatvoriPort
WScript.Echo "Receipt printed."
