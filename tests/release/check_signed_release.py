#!/usr/bin/env python3
"""Checks the signed release (tools/sign-release.sh, the last step of
tools/package.sh) on this windows build, with keys made for the run: a
certificate authority, a code-signing certificate in a PKCS#12 file with a
password, a time-stamp authority answering on a local port (openssl ts), and
an OpenPGP key in a keyring of its own. All of it lives in a scratch folder
that is removed at the end; the keys never touch the sources or the build.

In order, each step on what the ones before made:
  - options that do not go together, a password file not of one line, and
    keys in the sources or in the output folder are refused before anything
    is signed;
  - a wrong password signs nothing, and shows up nowhere;
  - signed twice, from two folders, under two umasks: the same bytes;
  - teiler.exe in the ZIP and teiler.exe in the MSI are the same bytes
    (SHA-256); they and the MSI verify against
    the test authority (osslsigncode verify -CAfile), signed by the test
    publisher at the commit's time; SHA256SUMS.sign verifies with the public
    key alone, dated as the script says, and SHA256SUMS matches the packages;
  - one flipped byte in the exe, the MSI or SHA256SUMS fails verification;
  - the signed teiler.exe without its signature is the built one, the
    unsigned ZIP and the build's MSI hold the same teiler.exe (as the signed
    ZIP and MSI do, above), and the signed ZIP differs from the unsigned one
    in teiler.exe alone;
  - with --timestamp, the signatures carry a time stamp of the local server
    that verifies;
  - no password or key material on any command line of osslsigncode or gpg,
    in any output, or in any file the runs wrote; their scratch is gone;
  - the signed MSI installs, its program works and it uninstalls under Wine,
    and the installed teiler.exe is the signed one
    (tests/acceptance/wine_install.py --install-run-remove).

Each step prints PASS or FAIL; a failed step ends the run, as the later ones
build on it. The last line is "N passed, M failed".

Usage: check_signed_release.py --source-dir DIR --build-dir BUILD --driver wine_driver.exe
           --wine-run tools/wine-run.sh --prefix DIR --screenshots DIR
Needs openssl, osslsigncode, gnupg, msitools, unzip, and for the Wine step
what wine_install.py needs.
"""

import argparse
import base64
import datetime
import hashlib
import http.server
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from pathlib import Path

SIGN_S = 120  # one run of sign-release.sh: some seconds here
WINE_S = 600  # the Wine step: some tens of seconds here
PUBLISHER = "Teiler Test Publisher"
GPG_USER = "Teiler Test Release <release@example.invalid>"
NUL = b"\0"  # between the words of a recorded command line

CERTIFICATE_CONFIG = """
[req]
distinguished_name = name
[name]
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[time_stamping]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

TSA_CONFIG = """
[tsa]
default_tsa = test_tsa
[test_tsa]
serial = {serial}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.0.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def run(*command, env=None, cwd=None, timeout=60, check=True, stdin=subprocess.DEVNULL):
    """Runs a command; returns (exit status, standard output and error)."""
    done = subprocess.run([str(c) for c in command], capture_output=True, env=env, cwd=cwd, timeout=timeout,
                          stdin=stdin)
    out = (done.stdout + done.stderr).decode(errors="replace")
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} failed ({done.returncode}):\n{out.strip()}")
    return done.returncode, out


# ---------------------------------------------------------------------------
# The throwaway keys.

class Keys:
    """A certificate authority, a code-signing PKCS#12 file with its password
    file, a time-stamp authority and an OpenPGP key, in `folder`."""

    def __init__(self, folder):
        self.folder = folder
        folder.mkdir()
        self.config = folder / "certificates.cnf"
        self.config.write_text(CERTIFICATE_CONFIG)
        self.ca = folder / "ca.pem"
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder / "ca.key",
            "-out", self.ca, "-days", "2", "-subj", "/CN=Teiler Test CA", "-config", self.config,
            "-extensions", "ca")
        self.signer_key = self.issue("signer", PUBLISHER, "code_signing")
        self.tsa_key = self.issue("tsa", "Teiler Test Time Stamps", "time_stamping")
        # A password with a space and punctuation, as people choose them.
        self.password = f"Pw {secrets.token_hex(8)}!"
        self.password_file = folder / "password"
        self.password_file.write_text(self.password + "\n")
        self.p12 = folder / "signer.p12"
        run("openssl", "pkcs12", "-export", "-inkey", self.signer_key, "-in", folder / "signer.pem",
            "-certfile", self.ca, "-name", PUBLISHER, "-passout", f"file:{self.password_file}", "-out", self.p12)
        self.gnupghome = folder / "gnupg"
        self.gnupghome.mkdir(mode=0o700)
        self.gpg("--passphrase", "", "--quick-gen-key", GPG_USER, "ed25519", "sign", "1d")
        _, listing = self.gpg("--with-colons", "--list-secret-keys")
        self.fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", listing, re.MULTILINE).group(1)
        self.created = int(re.search(r"^sec:[^:]*:[^:]*:[^:]*:[^:]*:(\d+):", listing, re.MULTILINE).group(1))
        self.public = folder / "public.asc"
        self.gpg("--armor", "--output", self.public, "--export", self.fingerprint)
        # A user's keyring: the public key alone.
        self.user_home = folder / "user-gnupg"
        self.user_home.mkdir(mode=0o700)
        self.gpg("--import", self.public, home=self.user_home)

    def issue(self, name, subject, extension):
        key, request = self.folder / f"{name}.key", self.folder / f"{name}.csr"
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
            "-subj", f"/CN={subject}", "-config", self.config)
        run("openssl", "x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", self.folder / "ca.key",
            "-set_serial", str(secrets.randbits(63)), "-days", "2", "-extfile", self.config,
            "-extensions", extension, "-out", self.folder / f"{name}.pem")
        return key

    def gpg(self, *arguments, home=None, check=True):
        env = dict(os.environ, GNUPGHOME=str(home or self.gnupghome))
        return run("gpg", "--batch", "--quiet", *arguments, env=env, check=check)

    def material(self):
        """{what: bytes} that must show up nowhere: the password, and pieces
        of each private key as it is stored and as it is used."""
        found = {"the password": self.password.encode()}
        p12 = self.p12.read_bytes()
        found["the PKCS#12 file"] = p12[len(p12) // 2:len(p12) // 2 + 48]
        for name in ("signer", "ca", "tsa"):
            pem = (self.folder / f"{name}.key").read_text()
            body = "".join(pem.strip().splitlines()[1:-1])
            found[f"the {name} key's PEM text"] = body[64:128].encode()
            # The end of the key's DER is its last CRT coefficient: secret.
            found[f"the {name} key"] = base64.b64decode(body)[-48:]
        secret = first_packet_body(self.gpg_binary("--export-secret-keys", self.fingerprint))
        # An unprotected key packet ends in its secret number and a checksum.
        found["the OpenPGP secret key"] = secret[-20:-2]
        return found

    def gpg_binary(self, *arguments):
        env = dict(os.environ, GNUPGHOME=str(self.gnupghome))
        return subprocess.run(["gpg", "--batch", *arguments], capture_output=True, env=env, check=True).stdout



def stop_agents(keys_folder):
    """Stops the gpg agents of the keyrings in the folder, and nothing else."""
    for home in (keys_folder / "gnupg", keys_folder / "user-gnupg"):
        if home.is_dir():
            subprocess.run(["gpgconf", "--kill", "all"], env=dict(os.environ, GNUPGHOME=str(home)),
                           capture_output=True, check=False)


def first_packet_body(data):
    """The body of the first OpenPGP packet (old or new format header)."""
    tag = data[0]
    expect(tag & 0x80, "the exported key is no OpenPGP packet")
    if tag & 0x40:  # new format
        first = data[1]
        if first < 192:
            return data[2:2 + first]
        if first < 224:
            length = ((first - 192) << 8) + data[2] + 192
            return data[3:3 + length]
        return data[6:6 + int.from_bytes(data[2:6], "big")]
    size = {0: 1, 1: 2, 2: 4}[tag & 0x03]
    length = int.from_bytes(data[1:1 + size], "big")
    return data[1 + size:1 + size + length]


class TimeStampServer:
    """An RFC 3161 time-stamp authority on a local port: each request is
    answered by `openssl ts -reply` with the test authority's key."""

    def __init__(self, keys, folder):
        config = folder / "tsa.cnf"
        config.write_text(TSA_CONFIG.format(serial=folder / "tsa-serial"))
        answered = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with tempfile.TemporaryDirectory(dir=folder) as work:
                    request, reply = Path(work, "request.tsq"), Path(work, "reply.tsr")
                    request.write_bytes(query)
                    done = subprocess.run(["openssl", "ts", "-reply", "-config", str(config), "-queryfile",
                                           str(request), "-inkey", str(keys.tsa_key), "-signer",
                                           str(folder / "tsa.pem"), "-chain", str(keys.ca), "-out", str(reply)],
                                          capture_output=True, check=False)
                    body = reply.read_bytes() if done.returncode == 0 else b""
                answered.append(self.headers.get("Content-Type"))
                self.send_response(200 if body else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.answered = answered
        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------------------
# The runs of sign-release.sh.

class Release:
    """The keys, the tools as the script finds them, and what every run
    printed and wrote."""

    def __init__(self, args, scratch):
        self.args = args
        self.source = Path(args.source_dir).resolve()
        self.build = Path(args.build_dir).resolve()
        self.script = self.source / "tools" / "sign-release.sh"
        self.scratch = scratch
        self.started = time.time()
        self.keys = Keys(scratch / "keys")
        self.tsa = TimeStampServer(self.keys, self.keys.folder)
        self.epoch = int(run("cmake", "-D", f"SOURCE_DIR={self.source}", "-P",
                             self.source / "cmake" / "TeilerSourceDate.cmake")[1].strip())
        # osslsigncode and gpg as the script finds them on its PATH, each
        # command line written down as `ps` would show it.
        self.shims = scratch / "shims"
        self.shims.mkdir()
        self.command_lines = scratch / "command-lines"
        for tool in ("osslsigncode", "gpg"):
            real = shutil.which(tool)
            expect(real is not None, f"{tool} is not installed")
            shim = self.shims / tool
            shim.write_text(f"#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" >>'{self.command_lines}'\n"
                            f"printf '\\n' >>'{self.command_lines}'\nexec '{real}' \"$@\"\n")
            shim.chmod(0o755)
        self.runs = 0
        self.outputs = []  # what every run printed
        self.folders = []  # where every run wrote: its output folder and its TMPDIR
        self.signed = {}  # the output folders of the runs that signed

    def sign(self, *options, keys=True, out=None, umask=0o022, cwd=None):
        """Runs sign-release.sh, with the code-signing options unless `keys`
        is false, into `out` (a new folder by default), with a TMPDIR of its
        own; returns (exit status, output, output folder, TMPDIR)."""
        self.runs += 1
        out = out or self.scratch / f"out-{self.runs}"
        tmp = self.scratch / f"tmp-{self.runs}"
        tmp.mkdir()
        if keys:
            options = ("--windows-build", self.build, "--sign-p12", self.keys.p12, "--sign-password-file",
                       self.keys.password_file, *options)
        env = dict(os.environ, PATH=f"{self.shims}:{os.environ['PATH']}", TMPDIR=str(tmp),
                   GNUPGHOME=str(self.keys.gnupghome))
        old = os.umask(umask)
        try:
            code, output = run("bash", self.script, *options, out, env=env, cwd=cwd or self.scratch,
                               timeout=SIGN_S, check=False)
        finally:
            os.umask(old)
        self.outputs.append(output)
        self.folders += [out, tmp]
        return code, output, out, tmp

    def signed_into(self, name, *options, **how):
        code, output, out, tmp = self.sign(*options, **how)
        expect(code == 0, f"sign-release.sh failed ({code}):\n{output.strip()}")
        expect(not any(tmp.iterdir()), f"sign-release.sh left in its TMPDIR: {sorted(tmp.iterdir())}")
        self.signed[name] = out
        return out

    def zip_of(self, name):
        return one(self.signed[name].glob("teiler-*-win64.zip"))

    def msi_of(self, name):
        return one(self.signed[name].glob("teiler-*-win64.msi"))

    def exe_in_zip(self, name):
        with zipfile.ZipFile(self.zip_of(name)) as archive:
            return archive.read(one(n for n in archive.namelist() if n.endswith("/teiler.exe")))

    def exe_in_msi(self, name):
        folder = self.scratch / f"msi-files-{name}"
        run("msiextract", "--directory", folder, self.msi_of(name))
        return one(folder.rglob("teiler.exe")).read_bytes()

    def file(self, name, data):
        """`data` written to a file of the scratch folder."""
        path = self.scratch / "files" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    def verify(self, path, *options):
        """osslsigncode verify against the test authority: (status, output)."""
        return run("osslsigncode", "verify", "-CAfile", self.keys.ca, *options, "-in", path, check=False)

    def gpg_verify(self, folder):
        """gpg --verify as a user with the public key alone: (status, output)."""
        return run("gpg", "--batch", "--status-fd", "1", "--verify", folder / "SHA256SUMS.sign",
                   folder / "SHA256SUMS", env=dict(os.environ, GNUPGHOME=str(self.keys.user_home)),
                   check=False)


def one(found):
    found = list(found)
    expect(len(found) == 1, f"expected one, found: {[str(f) for f in found]}")
    return found[0]


def signing_time(output):
    found = re.search(r"^\s*Signing time: (\w{3}) +(\d+) (\d\d:\d\d:\d\d) (\d{4}) GMT", output, re.MULTILINE)
    expect(found is not None, f"osslsigncode shows no signing time:\n{output}")
    when = datetime.datetime.strptime(" ".join(found.groups()), "%b %d %H:%M:%S %Y")
    return int(when.replace(tzinfo=datetime.timezone.utc).timestamp())


def expect_verified(release, what, path, *options):
    code, output = release.verify(path, *options)
    expect(code == 0 and "Signature verification: ok" in output,
           f"{what} does not verify against the test authority ({code}):\n{output}")
    expect(f"Subject: /CN={PUBLISHER}" in output, f"{what} is not signed by {PUBLISHER}:\n{output}")
    expect(signing_time(output) == release.epoch,
           f"{what} is signed at {signing_time(output)}, not at the commit's time {release.epoch}")
    return output


# ---------------------------------------------------------------------------
# The steps.

def refused(release):
    keys = release.keys
    build, p12 = ("--windows-build", release.build), ("--sign-p12", keys.p12)
    password = ("--sign-password-file", keys.password_file)
    # An output folder that holds the password file.
    holding = release.scratch / "holding-the-key"
    holding.mkdir()
    shutil.copyfile(keys.password_file, holding / "password")
    # The password alone, and with a second line.
    for name, text in (("unended", keys.password), ("two-lines", f"{keys.password}\n{keys.password}\n")):
        (keys.folder / name).write_text(text)
    cases = [
        ("--sign-p12 without its password file", (*build, *p12), None),
        ("a password file without --sign-p12", password, None),
        ("--sign-p12 without the windows build", (*p12, *password), None),
        ("--timestamp without --sign-p12", ("--timestamp", release.tsa.url), None),
        ("--timestamp that is no URL", (*build, *p12, *password, "--timestamp", "localhost"), None),
        ("a password file in the sources", (*build, *p12, "--sign-password-file", release.source / "README.md"),
         None),
        ("a password file in the output folder", (*build, *p12, "--sign-password-file", holding / "password"),
         holding),
        ("a password file without a line's end", (*build, *p12, "--sign-password-file", keys.folder / "unended"),
         None),
        ("a password file of two lines", (*build, *p12, "--sign-password-file", keys.folder / "two-lines"), None),
        ("an OpenPGP key not in the keyring", ("--gpg-key", "0123456789ABCDEF0123456789ABCDEF01234567"), None),
    ]
    for what, options, out in cases:
        code, output, out, tmp = release.sign(*options, keys=False, out=out)
        expect(code == 2, f"{what}: exit status {code}, not 2:\n{output.strip()}")
        written = sorted(p.name for p in out.iterdir()) if out.is_dir() else []
        expect(written in ([], ["password"]), f"{what}: it wrote {written}")
        expect(not any(tmp.iterdir()), f"{what}: it left files in its TMPDIR")
    # package.sh checks its own before it installs or builds anything.
    for what, options in (("package.sh --sign-p12 without the windows preset", ("--preset", "linux", *p12, *password)),
                          ("package.sh --sign-p12 without its file", ("--sign-p12",))):
        code, output = run("bash", release.source / "tools" / "package.sh", *options, release.scratch / "nowhere",
                           check=False)
        expect(code == 2, f"{what}: exit status {code}, not 2:\n{output.strip()}")
    expect(not (release.scratch / "nowhere").exists(), "package.sh made its output folder")


def wrong_password(release):
    wrong = f"Wrong {secrets.token_hex(8)}"
    wrong_file = release.keys.folder / "wrong-password"
    wrong_file.write_text(wrong + "\n")
    code, output, out, tmp = release.sign("--windows-build", release.build, "--sign-p12", release.keys.p12,
                                          "--sign-password-file", wrong_file, keys=False)
    expect(code != 0, f"signed with a wrong password:\n{output}")
    expect(wrong not in output and release.keys.password not in output, f"a password is shown:\n{output}")
    written = sorted(p.name for p in out.iterdir()) if out.is_dir() else []
    expect(written == [], f"with a wrong password it wrote {written}")
    expect(not any(tmp.iterdir()), "with a wrong password it left files in its TMPDIR")


def signed_twice(release):
    gpg_key = ("--gpg-key", release.keys.fingerprint)
    first = release.signed_into("first", *gpg_key)
    second = release.signed_into("second", *gpg_key, out=release.scratch / "two" / "levels" / "second",
                                 umask=0o002, cwd=release.source)
    names = sorted(p.name for p in first.iterdir())
    expect(len(names) == 4 and names[:2] == ["SHA256SUMS", "SHA256SUMS.sign"]
           and re.fullmatch(r"teiler-.*-win64\.msi", names[2]) and re.fullmatch(r"teiler-.*-win64\.zip", names[3]),
           f"the signed release is {names}")
    expect(sorted(p.name for p in second.iterdir()) == names, "the two runs made other files")
    for name in names:
        data = (first / name).read_bytes()
        expect(data == (second / name).read_bytes(), f"{name} differs between the two runs")
        print(f"      {hashlib.sha256(data).hexdigest()}  {name}", flush=True)


def expect_same_exe(in_zip, in_msi, which):
    """teiler.exe of the ZIP and of the MSI of one release: the same SHA-256."""
    zip_hash, msi_hash = hashlib.sha256(in_zip).hexdigest(), hashlib.sha256(in_msi).hexdigest()
    print(f"      {zip_hash}  teiler.exe in the {which} ZIP\n      {msi_hash}  teiler.exe in the {which} MSI",
          flush=True)
    expect(zip_hash == msi_hash, f"the {which} ZIP and the {which} MSI hold different teiler.exe")


def verified(release):
    in_zip, in_msi = release.exe_in_zip("first"), release.exe_in_msi("first")
    expect_same_exe(in_zip, in_msi, "signed")
    for what, path in (("teiler.exe in the ZIP", release.file("zip/teiler.exe", in_zip)),
                       ("teiler.exe in the MSI", release.file("msi/teiler.exe", in_msi)),
                       ("the MSI", release.msi_of("first"))):
        expect_verified(release, what, path)


def checksums_signed(release):
    first = release.signed["first"]
    code, output = release.gpg_verify(first)
    found = re.search(rf"^\[GNUPG:\] VALIDSIG {release.keys.fingerprint} \S+ (\d+) ", output, re.MULTILINE)
    expect(code == 0 and found, f"SHA256SUMS.sign does not verify with the public key ({code}):\n{output}")
    # The commit's time, or the key's when the key is newer.
    expected = max(release.epoch, release.keys.created)
    expect(int(found.group(1)) == expected, f"SHA256SUMS.sign is dated {found.group(1)}, not {expected}")
    code, output = run("sha256sum", "--check", "SHA256SUMS", cwd=first, check=False)
    listed = sorted(line.split(": ")[0] for line in output.splitlines())
    expect(code == 0 and listed == sorted([release.zip_of("first").name, release.msi_of("first").name]),
           f"SHA256SUMS does not list the two packages as they are:\n{output}")


def flipped(release):
    first = release.signed["first"]
    exe = bytearray(release.exe_in_zip("first"))
    exe[len(exe) // 2] ^= 0x01  # in the code
    msi = bytearray(release.msi_of("first").read_bytes())
    # In the cabinet's bytes, so that the package stays readable.
    cabinet = subprocess.run(["msiinfo", "extract", str(release.msi_of("first")), "teiler.cab"],
                             capture_output=True, check=True).stdout
    piece = cabinet[len(cabinet) // 2:len(cabinet) // 2 + 32]
    at = msi.find(piece)
    expect(at >= 0 and msi.find(piece, at + 1) < 0, "the cabinet's middle is not found once in the MSI")
    msi[at + 16] ^= 0x01
    sums = release.scratch / "files" / "sums"
    sums.mkdir(parents=True)
    shutil.copy(first / "SHA256SUMS.sign", sums)
    data = bytearray((first / "SHA256SUMS").read_bytes())
    data[0] ^= 0x01
    (sums / "SHA256SUMS").write_bytes(data)
    cases = [
        ("teiler.exe", lambda: release.verify(release.file("flipped/teiler.exe", exe)), "MISMATCH"),
        ("the MSI", lambda: release.verify(release.file("flipped/teiler.msi", msi)), "MISMATCH"),
        ("SHA256SUMS", lambda: release.gpg_verify(sums), "[GNUPG:] BADSIG"),
    ]
    for what, check, says in cases:
        code, output = check()
        expect(code != 0 and says in output, f"{what} with a flipped byte passes ({code}):\n{output}")


def signature_removed(release):
    signed = release.file("removed/signed.exe", release.exe_in_zip("first"))
    stripped = release.scratch / "files" / "removed" / "teiler.exe"
    run("osslsigncode", "remove-signature", "-in", signed, "-out", stripped)
    built = release.build / "src" / "app" / "teiler.exe"
    expect(stripped.read_bytes() == built.read_bytes(), f"without its signature teiler.exe is not {built}")
    # The ZIP as the build packs it unsigned: each member the same but teiler.exe.
    run("cpack", "-G", "ZIP", "-B", release.scratch / "unsigned", cwd=release.build, timeout=SIGN_S)
    unsigned = one((release.scratch / "unsigned").glob("teiler-*-win64.zip"))
    # The unsigned release: this ZIP and the build's own MSI.
    unsigned_msi = release.scratch / "unsigned-msi"
    run("msiextract", "--directory", unsigned_msi, one(release.build.glob("teiler-*-win64.msi")))
    with zipfile.ZipFile(unsigned) as plain:
        in_zip = plain.read(one(n for n in plain.namelist() if n.endswith("/teiler.exe")))
    expect_same_exe(in_zip, one(unsigned_msi.rglob("teiler.exe")).read_bytes(), "unsigned")
    with zipfile.ZipFile(unsigned) as plain, zipfile.ZipFile(release.zip_of("first")) as signed_zip:
        expect(len(plain.infolist()) == len(signed_zip.infolist()), "the ZIPs hold different numbers of members")
        for a, b in zip(plain.infolist(), signed_zip.infolist()):
            shown = (a.filename, a.date_time, a.external_attr, a.compress_type, a.create_system)
            expect(shown == (b.filename, b.date_time, b.external_attr, b.compress_type, b.create_system),
                   f"the signed ZIP's member differs in more than its bytes: {shown}")
            if not a.filename.endswith("/teiler.exe"):
                expect(plain.read(a) == signed_zip.read(b), f"{a.filename} differs in the signed ZIP")


def time_stamped(release):
    release.signed_into("time-stamped", "--timestamp", release.tsa.url)
    expect(release.tsa.answered == ["application/timestamp-query"] * 2,
           f"the time-stamp server was asked {release.tsa.answered}, not once for the exe and once for the MSI")
    for what, path in (("teiler.exe", release.file("stamped/teiler.exe", release.exe_in_zip("time-stamped"))),
                       ("the MSI", release.msi_of("time-stamped"))):
        output = expect_verified(release, f"the time-stamped {what}", path, "-TSA-CAfile", release.keys.ca)
        expect("Timestamp Server Signature verification: ok" in output,
               f"the time stamp of {what} does not verify:\n{output}")


def nothing_secret(release):
    lines = release.command_lines.read_bytes().split(b"\n") if release.command_lines.exists() else []
    signing = [line for line in lines if line.split(NUL)[1:2] == [b"sign"]]
    # What is read below must be there: the signing of the exe and the MSI in
    # each run that signed.
    expect(len(signing) >= 2 * len(release.signed), f"only {len(signing)} osslsigncode sign command lines recorded")
    places = [("the output of a run", output.encode()) for output in release.outputs]
    places += [(f"a command line: {line.replace(NUL, b' ')[:200]!r}", line) for line in lines]
    for folder in release.folders:
        if folder.is_dir():
            places += [(str(path), path.read_bytes()) for path in folder.rglob("*") if path.is_file()]
    # os.walk passes over a folder that another test of the build removes
    # meanwhile (a throwaway Wine prefix), where Path.rglob fails.
    for folder, _, names in os.walk(release.build):
        for name in names:
            path = Path(folder) / name
            try:
                if path.is_file() and path.stat().st_mtime >= release.started:
                    places.append((str(path), path.read_bytes()))
            except OSError:
                pass  # a file another test of the build removed meanwhile
    allowed = release.scratch / "holding-the-key" / "password"  # put there for a refusal
    for what, material in release.keys.material().items():
        for where, data in places:
            expect(material not in data or where == str(allowed), f"{what} is in {where}")


def installs_under_wine(release):
    args = release.args
    program = release.file("signed/teiler.exe", release.exe_in_zip("first"))
    command = ["bash", release.source / "tools" / "desktop-session.sh", "--", "/usr/bin/python3",
               release.source / "tests" / "acceptance" / "wine_install.py", "--install-run-remove",
               "--msi", release.msi_of("first"), "--program", program,
               "--readme", release.source / "packaging" / "LIESMICH.txt", "--icon", args.icon,
               "--driver", args.driver, "--wine-run", args.wine_run, "--prefix", args.prefix,
               "--screenshots", args.screenshots]
    code, output = run(*command, timeout=WINE_S, check=False)
    for line in output.splitlines():
        print(f"      {line}", flush=True)
    expect(code == 0, f"wine_install.py ended with {code}")


STEPS = [
    ("refused: options that do not go together, a password file not of one line, keys in the sources or the "
     "output folder", refused),
    ("a wrong password: nothing signed, no password shown", wrong_password),
    ("signed twice, in other folders and under another umask: the same bytes", signed_twice),
    ("teiler.exe in the ZIP and in the MSI: the same bytes; they and the MSI verify: the test publisher, the "
     "commit's time", verified),
    ("SHA256SUMS.sign verifies with the public key alone; SHA256SUMS matches the packages", checksums_signed),
    ("one flipped byte in teiler.exe, the MSI or SHA256SUMS fails verification", flipped),
    ("teiler.exe without its signature is the built one; the unsigned ZIP and MSI hold the same teiler.exe; the "
     "ZIPs differ in teiler.exe alone", signature_removed),
    ("with a local time-stamp server: both signatures carry its time stamp, which verifies", time_stamped),
    ("no password or key material in any output, command line or file written", nothing_secret),
    ("the signed MSI under Wine: installs the signed teiler.exe, which works; uninstalls", installs_under_wine),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name, what in (("source-dir", "the sources"), ("build-dir", "the windows build"),
                       ("icon", "the built teiler.ico"), ("driver", "the built wine_driver.exe"),
                       ("wine-run", "tools/wine-run.sh"), ("prefix", "the Wine prefix of the install, made anew"),
                       ("screenshots", "where the Wine step saves its screenshots")):
        parser.add_argument(f"--{name}", required=True, help=what)
    args = parser.parse_args()

    scratch = Path(tempfile.mkdtemp(prefix="teiler-signing."))
    passed = failed = 0
    release = None
    try:
        release = Release(args, scratch)
        print(f"Signing {release.build} with throwaway keys in {scratch}", flush=True)
        for name, step in STEPS:
            started = time.monotonic()
            try:
                step(release)
            except (Failure, subprocess.SubprocessError, OSError) as error:
                failed += 1
                print(f"FAIL  {name} ({time.monotonic() - started:.1f} s): {error}", flush=True)
                break
            passed += 1
            print(f"PASS  {name} ({time.monotonic() - started:.1f} s)", flush=True)
    except Failure as error:
        failed += 1
        print(f"FAIL  the throwaway keys: {error}", flush=True)
    finally:
        if release is not None:
            release.tsa.stop()
        stop_agents(scratch / "keys")
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
