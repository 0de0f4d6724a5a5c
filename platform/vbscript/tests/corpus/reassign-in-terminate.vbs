' Releasing the old value of g runs a terminator further down that assigns g again.
Class Inner
    Sub Class_Terminate
        Set g = New Inner2
    End Sub
End Class
Class Inner2
End Class
Class C0
    Public child
    Sub Class_Initialize
        Set child = New Inner
    End Sub
End Class
Set g = New C0
Set g = New C0
Set g = New C0
