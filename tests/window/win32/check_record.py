#!/usr/bin/python3
# Reads what the runtime stand-in recorded of one window run (run.sh's
# protocol steps) and checks it, in order. Usage: check_record.py LOG IMAGES
import json
import os
import sys

lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
images = sys.argv[2]
problems = []


def expect(condition, text):
    if not condition:
        problems.append(text)


def index_of(prefix, start=0):
    for i in range(start, len(lines)):
        if lines[i].startswith(prefix):
            return i
    return -1


def response(uri):
    i = index_of("response " + uri + " ")
    return lines[i][len("response " + uri + " "):] if i >= 0 else ""


created = index_of("create environment true 0 ")
expect(created == 0, "the environment is created first, installed runtime, no options")
expect(lines[0].endswith("\\Pixlane\\WebView2 no options") if lines else False,
       "the user data folder is ...\\Pixlane\\WebView2: " + (lines[0] if lines else ""))
expect(index_of("controller for a window titled Pixlane - 画像最適化") > created, "the controller is made for our window")
for line in ["external drop 0", "detect monitor scale 1", "bounds mode 0", "visible 1",
             "setting AreDevToolsEnabled 0", "setting AreDefaultContextMenusEnabled 0",
             "setting AreHostObjectsAllowed 0", "setting IsZoomControlEnabled 0",
             "setting AreBrowserAcceleratorKeysEnabled 0", "filter http://pixlane.localhost/* 0"]:
    expect(line in lines, "called: " + line)
script = index_of("script ")
navigate = index_of("navigate http://pixlane.localhost/index.html")
expect(script >= 0 and "chrome.webview before load" in lines[script], "the interface script is added before the page loads")
expect(0 <= script < navigate, "the page is opened only after the script is in place")
expect(index_of("navigation http://pixlane.localhost/index.html allowed") > navigate, "our own page may load")
expect(response("http://pixlane.localhost/index.html").startswith("200 Content-Type: text/html"), "index.html served")
expect(response("http://pixlane.localhost/main.js").startswith("200 Content-Type: text/javascript"),
       "main.js served as JavaScript (a module needs it)")
expect(response("http://pixlane.localhost/styles.css").startswith("200 Content-Type: text/css"), "styles.css served")
expect(response("http://pixlane.localhost/main.js?v=1").startswith("200 Content-Type: text/javascript"),
       "a query is not part of the name")
for missing in ["http://pixlane.localhost/missing.js", "http://pixlane.localhost/nothing-here.css"]:
    expect(response(missing).startswith("404 "), "answered 404, not sent to the network: " + missing)
for name in ["index.html", "main.js", "styles.css"]:
    size = response("http://pixlane.localhost/" + name).rsplit(" ", 1)[-1]
    on_disk = os.path.getsize(os.path.join(os.path.dirname(__file__), "..", "..", "..", "ui", name))
    expect(size == str(on_disk), f"{name}: {size} bytes served, {on_disk} in ui/")

posts = [json.loads(line[len("post "):]) for line in lines if line.startswith("post ")]
replies = {p["id"]: p["reply"] for p in posts if "id" in p}
expect(replies.get(1, {}).get("ok") is True and replies[1]["value"].get("version") == "0.1.0", "system_info answered")
expect(replies.get(2) == {"ok": False, "error": "command no_such_command not found"}, "an unknown command is refused")
expect(3 not in replies, "a message from another origin is not answered")
expect(len(replies) == 3, "only the three calls with an id from our page are answered: " + str(sorted(replies)))
events = [e for p in posts if "events" in p for e in p["events"]]
kinds = [payload.get("type") for name, payload in events if name == "pixlane://progress"]
expect(kinds[:1] == ["collecting"] and "started" in kinds and kinds[-1:] == ["finished"],
       "progress events in order: " + str(kinds))
order = [("events" if "events" in p else p["id"]) for p in posts]
expect(order.index(4) > max(i for i, o in enumerate(order) if o == "events"), "optimize_paths answers after its last event")
answer = replies.get(4, {}).get("value", {})
summary = answer.get("summary", {}) if isinstance(answer, dict) else {}
expect(summary.get("total") == 1 and summary.get("success_count") == 1 and answer.get("failures") == [],
       "the batch's answer, its summary and no failure: " + str(answer)[:300])
expect(os.path.exists(os.path.join(images, "small.png")), "the image is still there")
expect("navigation https://elsewhere.example/ cancelled" in lines, "another origin's navigation is cancelled")
expect(index_of("navigation http://pixlane.localhost/index.html allowed", navigate + 2) > 0, "our origin may navigate")
expect("new window file:///C:/windows/ handled" in lines, "no new window")
expect(lines[-1:] == ["close"], "the web view is closed last")

for p in problems:
    print("  " + p)
sys.exit(1 if problems else 0)
