-- A file of schema version 9: every table, live_pages still without data_demo.
CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);
CREATE TABLE messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, timestamp TEXT,
    sender TEXT, sender_avatar TEXT, uuid TEXT, is_deleted INTEGER DEFAULT 0, is_synced INTEGER DEFAULT 0,
    FOREIGN KEY (chat_id) REFERENCES chats (id));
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
CREATE TABLE live_pages (
    id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL UNIQUE, icon TEXT,
    show_icon INTEGER NOT NULL DEFAULT 1, html_code TEXT NOT NULL, data_define TEXT, note TEXT,
    created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
INSERT INTO live_pages (id, name, slug, html_code, created_at, updated_at)
    VALUES ('p1', 'Page', 'page', '<p>hi</p>', 1700000000000, 1700000000000);
PRAGMA user_version = 9;
