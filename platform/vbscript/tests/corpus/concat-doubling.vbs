' 33 doublings of a text: the size limit or the time-out ends it.
s = "a"
For i = 1 To 33
    s = s & s
Next
