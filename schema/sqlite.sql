-- Korvex account database for SQLite, the embedded engine. Date-times are TEXT
-- 'YYYY-MM-DD HH:MM:SS' in local time; korvexctl init-db runs this script.
-- A password is stored in one form: user_auth.pwhash (argon2id), else
-- md5password (salted MD5), else password (legacy scramble, MD5 or SHA-1).
CREATE TABLE user_auth (
  account     TEXT NOT NULL PRIMARY KEY,
  password    BLOB,
  md5password TEXT NOT NULL DEFAULT '',
  pwhash      TEXT NOT NULL DEFAULT ''
);

CREATE TABLE user_account (
  uid            INTEGER PRIMARY KEY AUTOINCREMENT,
  account        TEXT NOT NULL UNIQUE,
  pay_stat       INTEGER NOT NULL DEFAULT 1,
  login_flag     INTEGER NOT NULL DEFAULT 0,
  warn_flag      INTEGER NOT NULL DEFAULT 0,
  block_flag     INTEGER NOT NULL DEFAULT 0,
  block_flag2    INTEGER NOT NULL DEFAULT 0,
  block_end_date TEXT,
  last_login     TEXT NOT NULL DEFAULT '1900-01-01 00:00:00',
  last_logout    TEXT NOT NULL DEFAULT '1900-01-01 00:00:00',
  last_world     INTEGER NOT NULL DEFAULT 0,
  last_ip        TEXT NOT NULL DEFAULT '',
  hkey           TEXT NOT NULL DEFAULT '',
  cheat          INTEGER NOT NULL DEFAULT 0,
  mask           TEXT NOT NULL DEFAULT '',
  hbind          TEXT NOT NULL DEFAULT '',
  adv            TEXT,
  premium_expire TEXT,
  special_gates  INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE server (
  id                INTEGER NOT NULL PRIMARY KEY,
  name              TEXT NOT NULL DEFAULT '',
  ip                TEXT NOT NULL DEFAULT '',
  inner_ip          TEXT NOT NULL DEFAULT '',
  port              INTEGER NOT NULL DEFAULT 7777,
  kind              INTEGER NOT NULL DEFAULT 0,
  master_id         INTEGER NOT NULL DEFAULT 0,
  online_multiplier REAL NOT NULL DEFAULT 1.0
);

CREATE TABLE user_count (
  record_time TEXT NOT NULL,
  server_id   INTEGER NOT NULL,
  world_user  INTEGER NOT NULL,
  limit_user  INTEGER NOT NULL,
  auth_user   INTEGER NOT NULL,
  wait_user   INTEGER NOT NULL,
  dayofweek   INTEGER NOT NULL
);

CREATE TABLE korvex_log (
  time    TEXT NOT NULL,
  account TEXT NOT NULL,
  ip      TEXT NOT NULL,
  hkey    TEXT NOT NULL
);

-- SQLite has no stored procedures: the login hook is a view with one row per
-- account and its verdict (ok = 0 refuses). Redefine it to add a rule.
CREATE VIEW korvex_login AS SELECT uid, 1 AS ok FROM user_account;
