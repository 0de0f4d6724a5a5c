' 31 doublings through Replace: the size limit or the time-out ends it.
s = "a"
For i = 1 To 31
    s = Replace(s, "a", "aa")
Next
