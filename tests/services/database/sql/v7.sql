-- A file of schema version 7 whose messages table already has uuid and is_deleted (no is_synced).
CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);
CREATE TABLE messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, timestamp TEXT,
    sender TEXT, sender_avatar TEXT, uuid TEXT, is_deleted INTEGER, FOREIGN KEY (chat_id) REFERENCES chats (id));
CREATE TABLE moments (
    id TEXT PRIMARY KEY, role_id TEXT NOT NULL, role_name TEXT NOT NULL, role_avatar TEXT,
    content TEXT NOT NULL, timestamp TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
    related_chat_records TEXT);
CREATE VIRTUAL TABLE fts_messages_v5 USING fts5(chat_id, message_id, role, content, processed_content, timestamp);
CREATE TABLE mcp_servers (
    id TEXT PRIMARY KEY, name TEXT NOT NULL, url TEXT NOT NULL, headers TEXT,
    is_active INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE kvdata (
    id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT NOT NULL, category TEXT NOT NULL, key TEXT NOT NULL,
    value TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE(chat_id, category, key));
INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted) VALUES
    ('c1', 'user', 'one', '2023-01-01T10:00:01.000', NULL, NULL),
    ('c1', 'user', 'two', '2023-01-01T10:00:02.000', '', NULL),
    ('c1', 'user', 'three', '2023-01-01T10:00:03.000', 'u-keep', NULL);
PRAGMA user_version = 7;
