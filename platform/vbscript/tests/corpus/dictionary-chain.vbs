' 100,000 Dictionaries, each holding the next, released at once.
Set d = Nothing
For i = 1 To 100000
    Set n = CreateObject("Scripting.Dictionary")
    n.Add "next", d
    Set d = n
Next
Set n = Nothing
Set d = Nothing
