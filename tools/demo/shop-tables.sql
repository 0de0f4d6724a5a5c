-- The shop's tables: the source database has them, and so has the target that the profile fills.
-- The same text serves SQLite and PostgreSQL.
create table CUSTOMERS (
  ID integer not null primary key,
  NAME varchar(60) not null,
  CITY varchar(40),
  EMAIL varchar(80),
  SEGMENT varchar(10)
);
create table ORDERS (
  ID integer not null primary key,
  CUSTOMERID integer not null,
  CODE varchar(20) not null,
  AMOUNT numeric(12,2),
  QUANTITY integer,
  ORDEREDAT timestamp,
  PAID boolean
);
