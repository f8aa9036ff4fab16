-- The column of the argon2id password form ([password] Argon2id), for a SQL
-- Server account database made before it existed. Run it once, as a user that
-- may alter dbo.user_auth, before turning the setting on.
ALTER TABLE dbo.user_auth ADD pwhash varchar(255) NOT NULL DEFAULT '';
GO
