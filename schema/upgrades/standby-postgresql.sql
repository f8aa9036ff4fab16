-- The term table and its fence for standby mode ([standby] Enabled), for a
-- PostgreSQL account database made before they existed. Run it once, as a
-- user that may create tables and functions, before starting a daemon in
-- standby mode: without it such a daemon does not serve.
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

-- A database given the lease table before it had `locked`.
ALTER TABLE korvex_lease ADD COLUMN IF NOT EXISTS locked boolean NOT NULL DEFAULT true;
