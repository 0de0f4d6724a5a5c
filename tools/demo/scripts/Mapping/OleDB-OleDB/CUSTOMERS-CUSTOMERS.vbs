' The customers' mapping exits: the target keeps each name in capitals, and a customer without an
' e-mail address is written all the same but noted in the job log as a warning.

Function OnBeforeSave(src, tgt, isNew)
    tgt.NAME = UCase(src.NAME)
End Function

Function OnAfterSave(src, tgt, isNew)
    If Not HasEmail(src) Then
        Application.LogTransaction 10, 2, "Customer " & src.ID & " has no e-mail address", "CUSTOMERS", "CUSTOMERS"
    End If
End Function
