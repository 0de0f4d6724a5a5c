' Shrinking an array releases an element whose terminator redims the same array.
Class C0
    Sub Class_Terminate
        ReDim arr(0)
    End Sub
End Class
ReDim arr(1)
Set arr(1) = New C0
ReDim Preserve arr(0)
