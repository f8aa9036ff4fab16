-- Korvex account database for Microsoft SQL Server (the game database's own
-- engine). An existing game database needs only these columns among its own;
-- pwhash (the argon2id password form) only with [password] Argon2id on, added
-- to an existing table by schema/upgrades/argon2id-mssql.sql.
CREATE TABLE dbo.user_auth (
  account     varchar(14) NOT NULL PRIMARY KEY,
  password    varbinary(32) NULL,
  md5password varchar(64) NOT NULL DEFAULT '',
  pwhash      varchar(255) NOT NULL DEFAULT ''
);
GO

CREATE TABLE dbo.user_account (
  uid            int IDENTITY(1,1) NOT NULL PRIMARY KEY,
  account        varchar(14) NOT NULL UNIQUE,
  pay_stat       int NOT NULL DEFAULT 1,
  login_flag     int NOT NULL DEFAULT 0,
  warn_flag      int NOT NULL DEFAULT 0,
  block_flag     int NOT NULL DEFAULT 0,
  block_flag2    int NOT NULL DEFAULT 0,
  block_end_date datetime NULL,
  last_login     datetime NOT NULL DEFAULT '19000101',
  last_logout    datetime NOT NULL DEFAULT '19000101',
  last_world     int NOT NULL DEFAULT 0,
  last_ip        varchar(15) NOT NULL DEFAULT '',
  hkey           varchar(32) NOT NULL DEFAULT '',
  cheat          int NOT NULL DEFAULT 0,
  mask           varchar(255) NOT NULL DEFAULT '',
  hbind          varchar(255) NOT NULL DEFAULT '',
  adv            datetime NULL,
  premium_expire datetime NULL,
  special_gates  int NOT NULL DEFAULT 0
);
GO

CREATE TABLE dbo.server (
  id                int NOT NULL PRIMARY KEY,
  name              varchar(50) NOT NULL DEFAULT '',
  ip                varchar(255) NOT NULL DEFAULT '',
  inner_ip          varchar(255) NOT NULL DEFAULT '',
  port              int NOT NULL DEFAULT 7777,
  kind              int NOT NULL DEFAULT 0,
  master_id         int NOT NULL DEFAULT 0,
  online_multiplier float NOT NULL DEFAULT 1.0
);
GO

CREATE TABLE dbo.user_count (
  record_time datetime NOT NULL,
  server_id   int NOT NULL,
  world_user  int NOT NULL,
  limit_user  int NOT NULL,
  auth_user   int NOT NULL,
  wait_user   int NOT NULL,
  dayofweek   int NOT NULL
);
GO

CREATE TABLE dbo.korvex_log (
  time    datetime NOT NULL,
  account varchar(14) NOT NULL,
  ip      varchar(15) NOT NULL,
  hkey    varchar(32) NOT NULL
);
GO

-- The login hook: one row with column ok; ok = 0 refuses the login.
CREATE PROCEDURE dbo.korvex_login @uid int, @ip varchar(15), @hkey varchar(32)
AS
  SELECT 1 AS ok;
GO
