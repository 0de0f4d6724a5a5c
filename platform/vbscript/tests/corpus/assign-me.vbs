Me = 1
