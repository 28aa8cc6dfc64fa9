-- What the services send, as the central program stores it. Every amount is
-- NUMERIC (exact); every time is timestamptz.

-- Each event once: its id (from the message) is the key, so an event that
-- arrives again is dropped; the rows it brings are written in the same
-- transaction as the event.
CREATE TABLE events (
    id text PRIMARY KEY,
    site text NOT NULL,
    till text NOT NULL,
    printer text NOT NULL,
    seq bigint NOT NULL,
    type text NOT NULL,
    at timestamptz NOT NULL,
    message jsonb NOT NULL,
    received_at timestamptz NOT NULL DEFAULT now(),
    stored_by text NOT NULL
);
CREATE INDEX events_printer_seq ON events (site, printer, seq);
CREATE INDEX events_type_at ON events (type, at);

CREATE TABLE receipts (
    event_id text PRIMARY KEY REFERENCES events (id),
    site text NOT NULL,
    till text NOT NULL,
    printer text NOT NULL,
    number bigint NOT NULL,
    kind text NOT NULL CHECK (kind IN ('sale', 'refund')),
    at timestamptz NOT NULL,
    total numeric(20, 2) NOT NULL,
    request_id text,
    settled boolean NOT NULL DEFAULT false
);
CREATE INDEX receipts_printer_at ON receipts (site, printer, at);

CREATE TABLE receipt_payments (
    event_id text NOT NULL REFERENCES receipts (event_id),
    position integer NOT NULL,
    way text NOT NULL,
    amount numeric(20, 2) NOT NULL,
    PRIMARY KEY (event_id, position)
);

CREATE TABLE reports (
    event_id text PRIMARY KEY REFERENCES events (id),
    site text NOT NULL,
    till text NOT NULL,
    printer text NOT NULL,
    report text NOT NULL,
    closure_number bigint,
    total numeric(20, 2),
    at timestamptz NOT NULL
);
CREATE INDEX reports_printer_at ON reports (site, printer, report, at);

-- Each printer's state now (the newest by the service's clock) and every
-- state it was in.
CREATE TABLE printer_states (
    site text NOT NULL,
    printer text NOT NULL,
    till text NOT NULL,
    reason text NOT NULL,
    sentence text NOT NULL,
    ready boolean NOT NULL,
    state jsonb NOT NULL,
    at timestamptz NOT NULL,
    updated_at timestamptz NOT NULL,
    PRIMARY KEY (site, printer)
);
CREATE TABLE printer_state_history (
    site text NOT NULL,
    printer text NOT NULL,
    till text NOT NULL,
    reason text NOT NULL,
    sentence text NOT NULL,
    ready boolean NOT NULL,
    state jsonb NOT NULL,
    at timestamptz NOT NULL,
    event_id text REFERENCES events (id),
    UNIQUE (site, printer, at, reason)
);

-- Each till's link to the broker now, and every message about it. A link's
-- "online" carries the time it was made; its last will, made with the
-- link, carries the time of the connection attempt, which is before it.
-- So the times of the two latest "online" messages are kept: an "offline"
-- counts when it is newer than the one before the latest (it belongs to the
-- latest link or a later one), an "online" when it is newer than the latest.
CREATE TABLE till_links (
    site text NOT NULL,
    till text NOT NULL,
    online boolean NOT NULL,
    at timestamptz NOT NULL,
    last_online_at timestamptz,
    prev_online_at timestamptz,
    updated_at timestamptz NOT NULL,
    PRIMARY KEY (site, till)
);
CREATE TABLE till_link_history (
    site text NOT NULL,
    till text NOT NULL,
    online boolean NOT NULL,
    at timestamptz NOT NULL,
    UNIQUE (site, till, at, online)
);

-- Messages that are not stored (bad JSON, wrong fields, values the database
-- refuses): counted by topic and reason, the last one's detail and first
-- bytes kept. They are acknowledged to the broker, so that one bad message
-- cannot hold up the ones behind it.
CREATE TABLE rejects (
    topic text NOT NULL,
    reason text NOT NULL,
    count bigint NOT NULL,
    first_at timestamptz NOT NULL,
    last_at timestamptz NOT NULL,
    last_detail text NOT NULL,
    last_payload bytea NOT NULL,
    last_bytes integer NOT NULL,
    PRIMARY KEY (topic, reason)
);
