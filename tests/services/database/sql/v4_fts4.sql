-- A file of schema version 4 whose full-text table was made by the FTS4 module.
CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);
CREATE TABLE messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, timestamp TEXT,
    sender TEXT, sender_avatar TEXT, FOREIGN KEY (chat_id) REFERENCES chats (id));
CREATE TABLE moments (
    id TEXT PRIMARY KEY, role_id TEXT NOT NULL, role_name TEXT NOT NULL, role_avatar TEXT,
    content TEXT NOT NULL, timestamp TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
    related_chat_records TEXT);
CREATE VIRTUAL TABLE fts_messages_v5 USING fts4(chat_id, message_id, role, content, processed_content, timestamp);
INSERT INTO messages (chat_id, role, content, timestamp) VALUES ('c1', 'user', 'hello', '2023-01-01T10:00:01.000');
INSERT INTO fts_messages_v5 VALUES ('c1', '1', 'user', 'hello', 'hello', '2023-01-01T10:00:01.000');
INSERT INTO fts_messages_v5 VALUES ('c1', '2', 'user', 'again', 'again', '2023-01-01T10:00:02.000');
PRAGMA user_version = 4;
