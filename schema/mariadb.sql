-- Korvex account database for MariaDB (10.5 and later) and MySQL 8. InnoDB
-- tables in utf8mb4; date-times are DATETIME in local time like the other
-- engines, written from the daemon's clock.
-- A password is stored in one form: user_auth.pwhash (argon2id), else
-- md5password (salted MD5), else password (legacy scramble, MD5 or SHA-1).
CREATE TABLE user_auth (
  account     varchar(14) NOT NULL PRIMARY KEY,
  password    varbinary(64),
  md5password varchar(64) NOT NULL DEFAULT '',
  pwhash      varchar(255) NOT NULL DEFAULT ''
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE user_account (
  uid            integer NOT NULL AUTO_INCREMENT PRIMARY KEY,
  account        varchar(14) NOT NULL UNIQUE,
  pay_stat       integer NOT NULL DEFAULT 1,
  login_flag     integer NOT NULL DEFAULT 0,
  warn_flag      integer NOT NULL DEFAULT 0,
  block_flag     integer NOT NULL DEFAULT 0,
  block_flag2    integer NOT NULL DEFAULT 0,
  block_end_date datetime NULL,
  last_login     datetime NOT NULL DEFAULT '1900-01-01 00:00:00',
  last_logout    datetime NOT NULL DEFAULT '1900-01-01 00:00:00',
  last_world     integer NOT NULL DEFAULT 0,
  last_ip        varchar(15) NOT NULL DEFAULT '',
  hkey           varchar(32) NOT NULL DEFAULT '',
  cheat          integer NOT NULL DEFAULT 0,
  mask           varchar(255) NOT NULL DEFAULT '',
  hbind          varchar(255) NOT NULL DEFAULT '',
  adv            datetime NULL,
  premium_expire datetime NULL,
  special_gates  integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE server (
  id                integer NOT NULL PRIMARY KEY,
  name              varchar(50) NOT NULL DEFAULT '',
  ip                varchar(255) NOT NULL DEFAULT '',
  inner_ip          varchar(255) NOT NULL DEFAULT '',
  port              integer NOT NULL DEFAULT 7777,
  kind              integer NOT NULL DEFAULT 0,
  master_id         integer NOT NULL DEFAULT 0,
  online_multiplier double NOT NULL DEFAULT 1.0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE user_count (
  record_time datetime NOT NULL,
  server_id   integer NOT NULL,
  world_user  integer NOT NULL,
  limit_user  integer NOT NULL,
  auth_user   integer NOT NULL,
  wait_user   integer NOT NULL,
  dayofweek   integer NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE korvex_log (
  `time`  datetime NOT NULL,
  account varchar(14) NOT NULL,
  ip      varchar(15) NOT NULL,
  hkey    varchar(32) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per writer of a running daemon: each batch of writes sets its
-- token inside the batch's transaction, so after a lost connection the
-- token shows whether the batch committed. Rows of daemons that no longer
-- run may be deleted at any time.
CREATE TABLE korvex_batch_mark (
  writer varchar(16) NOT NULL PRIMARY KEY,
  token  varchar(40) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=ascii;

-- The login hook: ok = 0 refuses the login.
CREATE FUNCTION korvex_login(p_uid integer, p_ip varchar(15), p_hkey varchar(32))
  RETURNS integer DETERMINISTIC NO SQL RETURN 1;
