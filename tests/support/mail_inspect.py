"""Reads a message file with Python's email package and prints what it finds as JSON."""
import base64
import email
import email.policy
import json
import sys


def tree(part):
    if part.is_multipart():
        return "%s(%s)" % (part.get_content_type(), ",".join(tree(p) for p in part.iter_parts()))
    return part.get_content_type()


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    headers = {name.lower(): str(msg[name]) for name in msg.keys()}
    parts = []
    defects = [type(d).__name__ for d in msg.defects]
    for part in msg.walk():
        defects += [type(d).__name__ for d in part.defects]
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "type": part.get_content_type(),
            "filename": part.get_filename() or "",
            "cid": part.get("Content-ID", "") and str(part["Content-ID"]),
            "disposition": part.get_content_disposition() or "",
            "description": str(part.get("Content-Description", "")),
            "charset": part.get_content_charset() or "",
            "payload_b64": base64.b64encode(payload).decode("ascii"),
        })
    longest = max(len(line) for line in raw.split(b"\r\n")) if raw else 0
    bare_lf = b"\n" in raw.replace(b"\r\n", b"")
    print(json.dumps({
        "headers": headers,
        "header_order": list(msg.keys()),
        "tree": tree(msg),
        "parts": parts,
        "defects": defects,
        "longest_line": longest,
        "bare_lf": bare_lf,
    }))


if __name__ == "__main__":
    main()
