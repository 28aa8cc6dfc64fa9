-- The view of the chain: which tills are offline, which printers have a
-- problem, which have not closed the day. "Today" is the date in the
-- querying session's TimeZone (set the chain's own with
-- ALTER DATABASE ... SET timezone = '...').

CREATE VIEW chain_offline_tills AS
SELECT site, till, at AS offline_since, updated_at
FROM till_links
WHERE NOT online;

-- A problem is any state but "ready": paper out, paper near its end, not
-- answering, a receipt left open, a fault, no device...
CREATE VIEW chain_printer_problems AS
SELECT site, printer, till, reason, sentence, ready, reason = 'paper-out' AS paper_out,
       at AS since
FROM printer_states
WHERE reason <> 'ready';

-- A printer has not closed the day when receipts were printed since its last
-- Z report (or it never made one) and no Z report was made today.
CREATE VIEW chain_days_not_closed AS
WITH last_z AS (
    SELECT site, printer, max(at) AS at
    FROM reports
    WHERE report = 'z'
    GROUP BY site, printer
), since_z AS (
    SELECT r.site, r.printer, min(r.at) AS open_since, max(r.at) AS last_receipt_at,
           count(*) AS receipts, sum(CASE WHEN r.kind = 'refund' THEN -r.total ELSE r.total END)
               AS net_total
    FROM receipts r
    LEFT JOIN last_z z ON z.site = r.site AND z.printer = r.printer
    WHERE z.at IS NULL OR r.at > z.at
    GROUP BY r.site, r.printer
)
SELECT s.site, s.printer,
       (SELECT r.till FROM receipts r WHERE r.site = s.site AND r.printer = s.printer
        ORDER BY r.at DESC LIMIT 1) AS till,
       z.at AS last_z_at, s.open_since, s.last_receipt_at, s.receipts, s.net_total
FROM since_z s
LEFT JOIN last_z z ON z.site = s.site AND z.printer = s.printer
WHERE z.at IS NULL OR z.at::date < current_date;
