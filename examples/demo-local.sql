-- The demo local database of scripts/run ("local_db"): run after the schema
-- script src/db/sqlrefs/sql/localDB.sql, which the catalogue's generator
-- writes from the table declarations. The structure version the program
-- accepts.
INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC) VALUES ('local_db.abs', 807020002, 807020002, 0);
