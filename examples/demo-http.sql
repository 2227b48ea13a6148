-- The demo's HTTPS server (scripts/run adds this to the demo's reference
-- data): station DEMO serves its status page, the XML API and its metrics on
-- 127.0.0.1:7103, and on no other address of the machine.
UPDATE CASHES SET HTTPSERVPORT = 7103, HTTPBINDADDR = '127.0.0.1' WHERE NETNAME = 'DEMO';
