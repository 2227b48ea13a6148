-- The demo reference database of scripts/run: run after the schema script
-- src/db/sqlrefs/sql/refsBase.sql. The collections the demo loads are the
-- named rows of REFTABLES.
INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC) VALUES ('refsdata.udb', 770200000, 770200000, 0);
INSERT INTO GENERATORS (SIFR, VALUE) VALUES (1, 100);
INSERT INTO REFTABLES (SIFR, NAME, GENERATOR) VALUES (1, 'RESTAURANTS', 1), (2, 'CASHGROUPS', 1), (3, 'CASHES', 1),
  (4, 'PRINTERS', 1);
INSERT INTO RESTAURANTS (SIFR, NAME, CODE, DBSTATUS) VALUES (1, 'Demo restaurant', 1, 0);
INSERT INTO CASHGROUPS (SIFR, NAME, CODE, DBSTATUS) VALUES (1, 'CARVANE', 1, 0);
INSERT INTO CASHES (SIFR, NAME, CODE, DBSTATUS) VALUES (1, 'DEMO', 1, 0), (2, 'BAR', 2, 0);
-- The third printer was deleted: the load skips its row.
INSERT INTO PRINTERS (SIFR, NAME, CODE, DBSTATUS) VALUES (1, 'Kitchen', 1, 0), (2, 'Bar', 2, 0),
  (3, 'Old printer', 3, -1);
