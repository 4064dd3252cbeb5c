#!/usr/bin/env python3
"""The dashboard in a real browser: headless Chromium, driven through
chromedriver's WebDriver HTTP API, against the built helper reading a fixture
laptop. Checks that the tiles show the snapshot's figures, that the charts
fill, that the page shows the helper going away and coming back, that the
console stays clean, that no data request goes out without the token, and
saves a screenshot.

usage: dashboard_browser_test.py HELPER FIXTURES OUTDIR
Exits 77 (skipped) only when chromium or chromedriver cannot be found.
"""
import base64
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=30.0, interval=0.2):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = check()
            if last:
                return last
        except Exception as e:  # a page still loading, a helper starting
            last = e
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class Helper:
    def __init__(self, binary, work, port, machine):
        self.binary, self.work, self.port, self.machine = binary, work, port, machine
        self.proc = None

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TWK_")}
        env.update({
            "TWK_APP_GROUP_CONTAINER": os.path.join(self.work, "group"),
            "TWK_DEFAULTS_FILE": os.path.join(self.work, "defaults.json"),
            "TWK_HTTP_PORT": str(self.port),
            "TWK_IP_SERVICE_URL": "https://127.0.0.1:9/",
            "TWK_DIAGNOSTICS_URL": "https://127.0.0.1:9/api/diagnostics",
            "TWK_PROC_ROOT": os.path.join(self.machine, "proc"),
            "TWK_SYS_ROOT": os.path.join(self.machine, "sys"),
        })
        return env

    def start(self):
        log = open(os.path.join(self.work, "helper.log"), "ab")
        self.proc = subprocess.Popen([self.binary], env=self.env(), stdout=log,
                                     stderr=subprocess.STDOUT)
        token_file = os.path.join(self.work, "group", "helper-token")

        def up():
            with open(token_file) as f:
                token = f.read()
            return token if self.get("/api/ping", token) == {"ok": True} else None
        self.token = wait_for("the helper", up)
        return self.token

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)

    def get(self, path, token=None):
        # http.client keeps the header name's case, which the helper reads.
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        try:
            connection.request("GET", path, headers={"X-TWK-Token": token or self.token})
            response = connection.getresponse()
            body = response.read()
            if response.status != 200:
                raise AssertionError(f"{path} answered {response.status}")
            return json.loads(body)
        finally:
            connection.close()


class Browser:
    """The few WebDriver commands the test needs."""

    def __init__(self, driver, work):
        self.port = free_port()
        self.driver = subprocess.Popen(
            [driver, f"--port={self.port}"], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        wait_for("chromedriver", lambda: self.call("GET", "/status")["value"]["ready"])
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--window-size=1280,1600",
                f"--user-data-dir={os.path.join(work, 'profile')}"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        caps = {"capabilities": {"alwaysMatch": {
            "goog:chromeOptions": {"args": args},
            "goog:loggingPrefs": {"browser": "ALL", "performance": "ALL"},
        }}}
        self.session = self.call("POST", "/session", caps)["value"]["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            raise AssertionError(f"WebDriver {method} {path}: {e.read()[:500]!r}")

    def command(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)["value"]

    def run(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def logs(self, kind):
        return self.command("POST", "/se/log", {"type": kind})

    def close(self):
        try:
            self.call("DELETE", f"/session/{self.session}")
        finally:
            self.driver.terminate()
            self.driver.wait(timeout=10)


def find(names):
    for name in names:
        path = shutil.which(name) or (name if os.access(name, os.X_OK) else None)
        if path:
            return path
    return None


def main():
    helper_binary, fixtures, outdir = sys.argv[1:4]
    chromium = find(["chromium", "chromium-browser", "google-chrome"])
    driver = find(["chromedriver", "/usr/lib/chromium/chromedriver"])
    if not chromium or not driver:
        print("SKIP: chromium and chromedriver are needed (Debian packages "
              "chromium, chromium-driver; scripts/deps.sh installs them)")
        return SKIP
    os.makedirs(outdir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="twk-dashboard-")
    machine = os.path.join(work, "machine")
    shutil.copytree(os.path.join(fixtures, "hybrid-x86-laptop"), machine, symlinks=True)
    shutil.copytree(os.path.join(fixtures, "top_processes", "proc"),
                    os.path.join(machine, "proc"), symlinks=True, dirs_exist_ok=True)
    with open(os.path.join(work, "defaults.json"), "w") as f:
        json.dump({"language": "en", "enabledMetrics": ["cpuUsage", "memoryUsage",
                   "network", "loadIndex"]}, f)
    helper = Helper(helper_binary, work, free_port(), machine)
    token = helper.start()
    browser = None
    try:
        browser = Browser(driver, work)
        base = f"http://127.0.0.1:{helper.port}"
        browser.command("POST", "/url", {"url": f"{base}/dashboard#token={token}"})

        wait_for("the page to reach the helper",
                 lambda: browser.run("return document.body.dataset.helper") == "ok"
                 and browser.run("return document.querySelectorAll('[data-metric]').length") > 11)
        # The token left the address bar for this tab's session storage.
        assert browser.run("return location.href") == f"{base}/dashboard", \
            browser.run("return location.href")
        assert browser.run("return sessionStorage.getItem('twkToken')") == token

        # Every metric has its tile; the tiles show what the snapshot says.
        # Each tile is compared with a snapshot taken right after it was read,
        # retried across a pass that lands in between.
        metrics = browser.run(
            "return [...document.querySelectorAll('#tiles [data-metric]')]"
            ".map(t => t.dataset.metric)")
        assert sorted(metrics) == sorted([
            "loadIndex", "cpuUsage", "cpuFreq", "gpuUsage", "gpuFreq",
            "memoryUsage", "network", "disk", "power", "clock", "battery"]), metrics

        def tile(metric):
            return browser.run(
                "return document.querySelector('#tiles [data-metric=\"' + arguments[0]"
                " + '\"] .value').textContent", metric)

        def percent_matches(metric, fraction):
            def check():
                text = tile(metric)
                snapshot = helper.get("/api/snapshot")
                want = round(fraction(snapshot) * 100)
                shown = int(text.strip().rstrip("%").split()[-1].rstrip("%"))
                return abs(shown - want) <= 1 or None
            wait_for(f"the {metric} tile to match the snapshot", check, timeout=15)

        percent_matches("cpuUsage", lambda s: s["cpu"]["totalUsage"])
        percent_matches("memoryUsage",
                        lambda s: s["memory"]["usedBytes"] / s["memory"]["totalBytes"])
        percent_matches("loadIndex", lambda s: s["load"]["value"])
        cores = browser.run("return document.querySelectorAll('#cores [data-core]').length")
        assert cores == len(helper.get("/api/snapshot")["cpu"]["perCoreUsage"]), cores
        kinds = set(browser.run(
            "return [...document.querySelectorAll('#cores [data-core]')].map(g => g.dataset.kind)"))
        assert kinds <= {"efficiency", "performance", "unknown"} and kinds, kinds
        lists = browser.run(
            "return [...document.querySelectorAll('#processes [data-category]')]"
            ".map(b => b.dataset.category)")
        assert lists == ["cpu", "gpu", "memory", "disk", "network", "power"], lists

        def points(chart):
            return int(browser.run(
                "const c = document.querySelector('[data-chart=\"' + arguments[0] + '\"]');"
                "return c ? c.dataset.points || '0' : '0'", chart))
        wait_for("the CPU chart to hold a few passes", lambda: points("cpu") >= 3, timeout=20)
        browser.run("document.querySelector('[data-range=\"day\"]').click()")
        wait_for("the day chart", lambda: points("cpu") >= 1
                 and browser.run("return document.querySelectorAll('#charts polygon').length") > 0)
        browser.run("document.querySelector('[data-range=\"pass\"]').click()")
        wait_for("the 10-minute chart again", lambda: points("cpu") >= 3)

        with open(os.path.join(outdir, "dashboard.png"), "wb") as f:
            f.write(base64.b64decode(browser.command("GET", "/screenshot")))

        # Gone, then back: the page says so and recovers by itself.
        helper.stop()
        wait_for("the unreachable state",
                 lambda: browser.run("return document.body.dataset.helper") == "unreachable",
                 timeout=20)
        assert browser.run("return document.getElementById('unreachable').hidden") is False
        helper.start()
        wait_for("recovery", lambda: browser.run("return document.body.dataset.helper") == "ok",
                 timeout=20)

        # Nothing on the console but the requests that failed while it was down.
        problems = [e for e in browser.logs("browser")
                    if e["level"] in ("SEVERE", "WARNING")
                    and "net::ERR_CONNECTION_REFUSED" not in e["message"]]
        assert not problems, problems
        # Every data request carried the token; nothing was missing.
        data_requests = 0
        for entry in browser.logs("performance"):
            message = json.loads(entry["message"])["message"]
            params = message.get("params", {})
            if message["method"] == "Network.requestWillBeSent":
                url = params["request"]["url"]
                if url.startswith(base + "/api/"):
                    data_requests += 1
                    headers = {k.lower(): v for k, v in params["request"]["headers"].items()}
                    assert headers.get("x-twk-token") == token, (url, headers)
                # The browser's own pages (chrome://) aside, only the helper.
                if url.startswith(("http:", "https:", "ws:", "wss:")):
                    assert url.startswith(base), f"a request off the helper: {url}"
            if message["method"] == "Network.responseReceived":
                response = params["response"]
                if response["url"].startswith(base):
                    assert response["status"] == 200, (response["url"], response["status"])
        assert data_requests >= 5, data_requests
        print(f"ok: {data_requests} data requests, screenshot in "
              f"{os.path.join(outdir, 'dashboard.png')}")
        return 0
    finally:
        if browser:
            browser.close()
        if helper.proc and helper.proc.poll() is None:
            helper.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
