' The profile's last action: counts the customers and orders on both sides once the transfers have
' run, prints the totals, and notes a warning in the job log when the target holds fewer rows than
' the source or lacks the table.

Sub RunScript(source, target)
    Dim customers, orders
    customers = Compared(source, target, "CUSTOMERS")
    orders = Compared(source, target, "ORDERS")
    Application.Print "Totals: the target holds " & customers & " customers and " & orders & " orders."
End Sub

' "<target's count> of <source's count>", and a warning when they differ.
Function Compared(source, target, className)
    Dim have, want
    want = source.Classes.Item(className).GetCount("")
    have = CountOf(target, className)
    If IsNull(have) Then
        Application.LogTransaction 10, 2, "The target has no table " & className, className, className
        Compared = "no table of " & want
        Exit Function
    End If
    If have <> want Then
        Application.LogTransaction 10, 2, "The target holds " & have & " of the source's " & want & " " & _
            LCase(className), className, className
    End If
    Compared = have & " of " & want
End Function

' The rows of a class of the connection; Null when it has no such class.
Function CountOf(connection, className)
    Dim found
    CountOf = Null
    On Error Resume Next
    Set found = connection.Classes.Item(className)
    If Err.Number <> 0 Then Exit Function
    On Error GoTo 0
    CountOf = found.GetCount("")
End Function
