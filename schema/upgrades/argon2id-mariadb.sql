-- The column of the argon2id password form ([password] Argon2id), for a
-- MariaDB/MySQL account database whose user_auth lacks it (one made from an
-- older schema of the site's own). Run it once, as a user that may alter
-- user_auth, before turning the setting on.
ALTER TABLE user_auth ADD COLUMN pwhash varchar(255) NOT NULL DEFAULT '';
