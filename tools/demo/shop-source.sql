-- The rows of the shop's own database (SQLite), made in its tables (shop-tables.sql): customers
-- and their orders. The demo's runner sets the counts by replacing :customers and :orders first.
insert into CUSTOMERS (ID, NAME, CITY, EMAIL, SEGMENT)
with recursive n(i) as (select 1 union all select i + 1 from n where i < :customers)
select i,
       'Customer ' || i,
       case i % 5 when 0 then 'Lyon' when 1 then 'Porto' when 2 then 'Graz' when 3 then 'Turku' else 'Gent' end,
       case when i % 50 = 0 then null else 'customer' || i || '@shop.example' end,
       case when i % 10 = 0 then 'key' else 'retail' end
from n;

insert into ORDERS (ID, CUSTOMERID, CODE, AMOUNT, QUANTITY, ORDEREDAT, PAID)
with recursive n(i) as (select 1 union all select i + 1 from n where i < :orders)
select i,
       1 + (i * 7919) % :customers,
       'SO-' || substr('000000' || i, -7, 7),
       round(((i * 37) % 100000) / 100.0 + 5, 2),
       1 + i % 9,
       datetime('2026-01-01 08:00:00', '+' || (i % 350) || ' days', '+' || (i % 600) || ' minutes'),
       i % 3 <> 0
from n;
