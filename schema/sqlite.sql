-- G_DATA1 for SQLite (used through the SQLite3 ODBC driver).
-- Declared types are chosen for what the driver reports on SELECT *:
--   INTEGER PRIMARY KEY AUTOINCREMENT -> SQL_INTEGER, filled by the database
--   VARCHAR(n)                        -> SQL_VARCHAR (SQLite does not enforce the length)
--   TIMESTAMP                         -> SQL_TYPE_TIMESTAMP
--   BOOLEAN                           -> SQL_BIT
--   TEXT                              -> SQL_LONGVARCHAR
-- ORDER_NO is the key by which saved changes find their row, but it is not declared unique:
-- the table may hold duplicates, and a change that finds two rows is refused by the program.
CREATE TABLE G_DATA1 (
    REC_NO   INTEGER PRIMARY KEY AUTOINCREMENT,
    ORDER_NO VARCHAR(10),
    GRADE    VARCHAR(14),
    BATCH    VARCHAR(7),
    VOLUME   VARCHAR(6),
    DATE_1   TIMESTAMP,
    DATE_2   TIMESTAMP,
    DATE_3   TIMESTAMP,
    DATE_4   TIMESTAMP,
    ISCHANGE BOOLEAN,
    SCRIP    TEXT
);

-- The modify and delete statements find their row by ORDER_NO, and a save first reads its rows
-- by ORDER_NO: without an index each of those scans the table.
CREATE INDEX G_DATA1_ORDER_NO ON G_DATA1 (ORDER_NO);
