-- The demo reference database of scripts/run: run after the schema script
-- src/db/sqlrefs/sql/refsBase.sql, which the catalogue's generator writes
-- from the table declarations. A restaurant with one cash group, two
-- stations and their devices; the table settings of those tables.
INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC) VALUES ('refsdata.udb', 770200000, 770200000, 0);
INSERT INTO GENERATORS (SIFR, VALUE) VALUES (1, 100);
INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, DBSTATUS) VALUES (70, 'Devices', 'DEVICES', 1, 0),
  (71, 'Stations', 'CASHES', 1, 0), (94, 'Cash groups', 'CASHGROUPS', 1, 0), (137, 'Restaurants', 'RESTAURANTS', 1, 0);
INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Demo restaurant', 1, 3, 0);
INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, DBSTATUS) VALUES (1, 'CARVANE', 1, 3, 1, 0);
INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, DBSTATUS) VALUES (1, 'DEMO', 1, 3, 1, 0),
  (2, 'BAR', 2, 3, 1, 0);
-- The third device was deleted: the load skips its row.
INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DBSTATUS) VALUES (1, 'Kitchen', 1, 3, 1, 0),
  (2, 'Bar', 2, 3, 2, 0), (3, 'Old printer', 3, 3, 1, -1);
