-- The column of the argon2id password form ([password] Argon2id), for a
-- PostgreSQL account database made before it existed. Run it once, as a user
-- that may alter user_auth, before turning the setting on.
ALTER TABLE user_auth ADD COLUMN pwhash varchar(255) NOT NULL DEFAULT '';
