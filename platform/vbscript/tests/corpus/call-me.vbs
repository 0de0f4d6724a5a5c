x = 1
Call Me
