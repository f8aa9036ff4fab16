-- Korvex account database for PostgreSQL (reached through psqlODBC). Date-times
-- are timestamp(0) without time zone, in local time like the other engines.
-- A password is stored in one form: user_auth.pwhash (argon2id), else
-- md5password (salted MD5), else password (legacy scramble, MD5 or SHA-1).
-- A database made before pwhash existed: schema/upgrades/argon2id-postgresql.sql.
CREATE TABLE user_auth (
  account     varchar(14) NOT NULL PRIMARY KEY,
  password    bytea,
  md5password varchar(64) NOT NULL DEFAULT '',
  pwhash      varchar(255) NOT NULL DEFAULT ''
);

CREATE TABLE user_account (
  uid            serial PRIMARY KEY,
  account        varchar(14) NOT NULL UNIQUE,
  pay_stat       integer NOT NULL DEFAULT 1,
  login_flag     integer NOT NULL DEFAULT 0,
  warn_flag      integer NOT NULL DEFAULT 0,
  block_flag     integer NOT NULL DEFAULT 0,
  block_flag2    integer NOT NULL DEFAULT 0,
  block_end_date timestamp(0),
  last_login     timestamp(0) NOT NULL DEFAULT '1900-01-01 00:00:00',
  last_logout    timestamp(0) NOT NULL DEFAULT '1900-01-01 00:00:00',
  last_world     integer NOT NULL DEFAULT 0,
  last_ip        varchar(15) NOT NULL DEFAULT '',
  hkey           varchar(32) NOT NULL DEFAULT '',
  cheat          integer NOT NULL DEFAULT 0,
  mask           varchar(255) NOT NULL DEFAULT '',
  hbind          varchar(255) NOT NULL DEFAULT '',
  adv            timestamp(0),
  premium_expire timestamp(0),
  special_gates  integer NOT NULL DEFAULT 0
);

CREATE TABLE server (
  id                integer NOT NULL PRIMARY KEY,
  name              varchar(50) NOT NULL DEFAULT '',
  ip                varchar(255) NOT NULL DEFAULT '',
  inner_ip          varchar(255) NOT NULL DEFAULT '',
  port              integer NOT NULL DEFAULT 7777,
  kind              integer NOT NULL DEFAULT 0,
  master_id         integer NOT NULL DEFAULT 0,
  online_multiplier double precision NOT NULL DEFAULT 1.0
);

CREATE TABLE user_count (
  record_time timestamp(0) NOT NULL,
  server_id   integer NOT NULL,
  world_user  integer NOT NULL,
  limit_user  integer NOT NULL,
  auth_user   integer NOT NULL,
  wait_user   integer NOT NULL,
  dayofweek   integer NOT NULL
);

CREATE TABLE korvex_log (
  "time"  timestamp(0) NOT NULL,
  account varchar(14) NOT NULL,
  ip      varchar(15) NOT NULL,
  hkey    varchar(32) NOT NULL
);

-- The login hook: one row with column ok; ok = 0 refuses the login.
CREATE FUNCTION korvex_login(p_uid integer, p_ip varchar, p_hkey varchar)
  RETURNS TABLE (ok integer) LANGUAGE sql AS $$ SELECT 1 $$;

-- Standby mode: the term of the daemon that serves, one row per [standby]
-- LockName. Each takeover begins a new term (epoch + 1) in the lock's
-- session; every write transaction of a daemon begins with korvex_hold_term,
-- which fails once a newer term has begun, so a daemon that stopped serving
-- commits nothing late. The body has no line that ends in a semicolon, for
-- the tools that split scripts there.
CREATE TABLE korvex_term (
  lock_name varchar(64) PRIMARY KEY,
  epoch     bigint NOT NULL,
  holder    varchar(64) NOT NULL,
  fence_ms  integer NOT NULL,
  time_zone varchar(64) NOT NULL,
  began     timestamptz NOT NULL
);

-- The active's lease, renewed against the server's clock at each of its
-- lock questions. A standby ends the session of a holder whose lease ran
-- out (a daemon stopped or paused whose kernel keeps its session alive). A
-- row of its own, so that renewing it never waits for a write's term check.
-- `locked`: whether the holder also has the advisory lock (a holder that
-- took its term without it, its former holder's backend hung, does not yet).
CREATE TABLE korvex_lease (
  lock_name varchar(64) PRIMARY KEY,
  epoch     bigint NOT NULL,
  renewed   timestamptz NOT NULL,
  locked    boolean NOT NULL DEFAULT true
);

CREATE FUNCTION korvex_hold_term(p_lock varchar, p_epoch bigint)
  RETURNS integer LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM korvex_term WHERE lock_name = p_lock AND epoch = p_epoch FOR SHARE; IF NOT FOUND THEN
    RAISE EXCEPTION 'fenced: term % of the standby lock % is over', p_epoch, p_lock USING ERRCODE = 'KX001'
  ; END IF; RETURN 1
; END $$;
