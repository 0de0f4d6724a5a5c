' The orders' mapping exit: the target's TOTAL, which the source does not have, is computed from the
' order's amount and quantity as each order is saved.

Function OnBeforeSave(src, tgt, isNew)
    tgt.TOTAL = src.AMOUNT * src.QUANTITY
End Function
