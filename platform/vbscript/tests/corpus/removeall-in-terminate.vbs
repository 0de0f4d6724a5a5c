' RemoveAll releases an item whose terminator empties the same Dictionary.
Class C0
    Sub Class_Terminate
        d.RemoveAll
    End Sub
End Class
Set d = CreateObject("Scripting.Dictionary")
d.Add "a", New C0
d.Add "b", New C0
d.RemoveAll
