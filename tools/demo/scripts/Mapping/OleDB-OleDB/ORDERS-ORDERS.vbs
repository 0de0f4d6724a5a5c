' The orders' mapping exit: the target's TOTAL, which the source does not have, is computed as each
' order is saved (OrderTotal, of the global script Shop).

Function OnBeforeSave(src, tgt, isNew)
    tgt.TOTAL = OrderTotal(src)
End Function
