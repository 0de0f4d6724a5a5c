' An empty array of a host whose lower bound is the lowest Long.
a = Host.EmptyLow
t = Host.EmptyLowText
On Error Resume Next
x = Join(a, ",") & Join(t, ",")
f = Filter(a, "x")
g = Filter(t, "x")
u = UBound(a)
For Each v In a
    n = n + 1
Next
For Each v In t
    n = n + 1
Next
