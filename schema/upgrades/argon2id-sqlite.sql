-- The column of the argon2id password form, for a Korvex SQLite database made
-- before it existed. korvexctl upgrade-db runs this.
ALTER TABLE user_auth ADD COLUMN pwhash TEXT NOT NULL DEFAULT '';
