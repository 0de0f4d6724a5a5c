Me
