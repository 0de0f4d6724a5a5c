' Global one-unit matches that each look ahead to the end of the text: the time-out ends the search.
Set re = New RegExp
re.Global = True
re.Pattern = "a(?=[^z]*$)"
s = String(200000, "a")
t = re.Replace(s, "b")
x = re.Execute(s).Count
