' The shop's rules, shared by its user exits: every script of the repository can call a global
' script's functions.

' Whether a customer has an e-mail address.
Function HasEmail(customer)
    HasEmail = Not (IsNull(customer.EMAIL) Or customer.EMAIL = "")
End Function

' What an order comes to.
Function OrderTotal(order)
    OrderTotal = order.AMOUNT * order.QUANTITY
End Function
