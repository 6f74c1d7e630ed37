"""A stand-in OpenAI-compatible speech endpoint for the watch test: POST .../audio/transcriptions
answers {"text": "heard <n> bytes"} for a WAV file of n audio bytes. Prints its port, then serves
until killed."""
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", "0")))
        if not self.path.endswith("/audio/transcriptions"):
            self.send_response(404)
            self.end_headers()
            return
        start = body.find(b"Content-Type: audio/wav\r\n\r\n") + len(b"Content-Type: audio/wav\r\n\r\n")
        end = body.rfind(b"\r\n--")
        wav = body[start:end]
        reply = json.dumps({"text": "  heard %d bytes  " % max(0, len(wav) - 44)}).encode()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
