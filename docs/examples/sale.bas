Attribute VB_Name = "Sale"
' A sale receipt through KasixProj.Kasix, from VBA or VB6 (late bound: no
' reference to the type library is needed). Put this module into a project
' and run Main; the fiscal printer is on COM1.
Option Explicit

Const PORT As Integer = 1

' True when the step went through: the exchange completed and no status
' line that means "refused" is raised.
Private Function Done(ByVal k As Object, ByVal ok As Boolean, ByVal status As String, _
                      ByVal what As String) As Boolean
    Dim lines As String
    Done = False
    If Not ok Then
        Debug.Print what & ": no answer from the printer"
        Exit Function
    End If
    lines = k.DijagnostikaPrevedi(status)
    If InStr(lines, "0.0 ") > 0 Or InStr(lines, "0.1 ") > 0 Or _
       InStr(lines, "1.1 ") > 0 Or InStr(lines, "2.0 ") > 0 Then
        Debug.Print what & ": refused by the printer:" & vbCrLf & lines
        Exit Function
    End If
    Debug.Print what & ": done"
    Done = True
End Function

Private Function Sale(ByVal k As Object) As Boolean
    Dim r As String, s As String
    Dim ok As Boolean
    Sale = False
    ok = k.PocniSmetka(r, s)
    If Not Done(k, ok, s, "open receipt") Then Exit Function
    ' Description, quantity, unit price, tax rate in per cent.
    ok = k.PecatiRed("Sok od jabolko", 2, 70, 18, r, s)
    If Not Done(k, ok, s, "line") Then Exit Function
    ' Cash ("P"): 150.00 handed over, the printer prints the change.
    ok = k.PlakanjeNaSmetkaSoNacin("Vi blagodarime", "", "P", 150, r, s)
    If Not Done(k, ok, s, "payment") Then Exit Function
    ok = k.ZatvaranjeNaSmetka(r, s)
    If Not Done(k, ok, s, "close receipt") Then Exit Function
    Sale = True
End Function

Sub Main()
    Dim k As Object
    Dim handle As Long
    Set k = CreateObject("KasixProj.Kasix")
    Debug.Print "Kasix " & k.VerzijaKasix()
    handle = k.InicirajPort(PORT)
    If handle <= 0 Then
        Debug.Print "port not opened: serial library code " & handle
        Exit Sub
    End If
    If Sale(k) Then Debug.Print "Receipt printed."
    k.ZatvoriPort
End Sub
