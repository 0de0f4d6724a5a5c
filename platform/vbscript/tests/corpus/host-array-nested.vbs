' A host's array nested 100,000 deep, assigned, copied and cleared.
a = Host.Nested(100000)
b = a
c = Array(b, a)
a = Empty
b = Empty
c = Empty
