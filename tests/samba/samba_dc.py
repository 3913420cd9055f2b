#!/usr/bin/env python3
"""A real Active Directory domain controller (Samba AD DC) on 127.0.0.1 for the directory tests.

    samba_dc.py start STATE [--users N]   provision ACME.TEST into STATE, start it, load the
                                          test directory, write what the tests compare against
    samba_dc.py stop STATE                end the DC (by its process id)
    samba_dc.py restart STATE             end it and start it again on the same database
    samba_dc.py grow STATE FROM TO        add the bulk test users FROM .. TO-1 (benchmarks)

The ports are the standard ones (389, 636), so only one DC runs at a time (CTest: a resource
lock). The DC answers LDAP, LDAPS and StartTLS with a certificate of the fixture's own CA
(STATE/tls/ca.pem, for 127.0.0.1 and localhost) and, as Active Directory does when it requires
LDAP signing, refuses a simple bind with a password over plain LDAP; the tests under Wine bind
through Negotiate with signing and sealing, which Wine 8's wldap32 does on the plain port.
Its KDC serves the realm ACME.TEST: a member server's computer account (QUORLANHOST$) has its keys
in STATE/kerberos/machine.keytab as a domain join writes them, beside a krb5.conf for the realm,
a keytab of the same keys under another realm's name and one of a user; the DC's host name is
dc1.acme.test, which the tests' own hosts file names.
STATE/fixture.json names everything a test needs; STATE/expected/ holds, for each export kind
and scope, the column values read back with ldapsearch and turned into text here, independently
of the program under test.
"""
import base64
import datetime
import hashlib
import json
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
REALM = "ACME.TEST"
BASE = "DC=acme,DC=test"
ADMIN_DN = "CN=Administrator,CN=Users," + BASE
ADMIN_PASSWORD = "Adm1n!Quorlan"
USER_PASSWORD = "Us3r!Quorlan"
TOP = "OU=Quorlan," + BASE
BERLIN = "OU=Berlin,OU=Staff," + TOP
SALES = "OU=Sales\\, EMEA,OU=Staff," + TOP
DEEP = "OU=Deep,OU=Nested," + SALES
DEVICES = "OU=Devices," + TOP
LDAP_PORT, LDAPS_PORT = 389, 636
DC_NAME = "DC1"
DC_HOST = "dc1.acme.test"
# A member server's computer account, whose keys a domain join would have put into the
# server's keytab; and a realm that is not the domain's.
MACHINE = "QUORLANHOST"
MACHINE_PASSWORD = "M4chine!Quorlan-Key"
OTHER_REALM = "WEST.TEST"

USER_ATTRIBUTES = [
    "sAMAccountName", "userPrincipalName", "givenName", "sn", "displayName", "name", "mail",
    "userAccountControl", "lastLogonTimestamp", "whenCreated", "whenChanged", "department",
    "title", "company", "physicalDeliveryOfficeName", "telephoneNumber", "mobile", "manager",
    "pwdLastSet", "msDS-User-Account-Control-Computed", "accountExpires", "objectGUID",
    "objectSid", "distinguishedName"]
COMPUTER_ATTRIBUTES = [
    "name", "dNSHostName", "sAMAccountName", "operatingSystem", "operatingSystemVersion",
    "operatingSystemServicePack", "userAccountControl", "lastLogonTimestamp", "whenCreated",
    "whenChanged", "description", "location", "managedBy", "objectGUID", "objectSid",
    "distinguishedName"]


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.stderr.write(" ".join(args) + "\n" + result.stdout + result.stderr)
        raise SystemExit("samba_dc: %s failed (exit code %d)" % (args[0], result.returncode))
    return result.stdout


def ldap_env(state):
    env = dict(os.environ)
    env["LDAPTLS_CACERT"] = os.path.join(state, "tls", "ca.pem")
    env["LDAPTLS_REQCERT"] = "demand"
    return env


def ldapmodify(state, ldif, add=False):
    path = os.path.join(state, "load.ldif")
    with open(path, "w", encoding="utf-8") as f:
        f.write(ldif)
    args = ["ldapadd" if add else "ldapmodify", "-x", "-H", "ldaps://127.0.0.1:%d" % LDAPS_PORT,
            "-D", ADMIN_DN, "-w", ADMIN_PASSWORD, "-f", path]
    run(args, env=ldap_env(state))


# --- the DC process ---------------------------------------------------------------------------

def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def start_dc(state):
    conf = os.path.join(state, "dc", "etc", "smb.conf")
    fifo = os.path.join(state, "stdin.fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    # "-i" ends at the end of its standard input: a FIFO it holds open for writing itself
    # never ends.
    stdin = os.open(fifo, os.O_RDWR)
    log = open(os.path.join(state, "samba.out"), "ab")
    process = subprocess.Popen(["samba", "-i", "-M", "single", "-s", conf], stdin=stdin,
                               stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    os.close(stdin)
    with open(os.path.join(state, "samba.pid"), "w") as f:
        f.write(str(process.pid))
    deadline = time.time() + 60
    while not (port_open(LDAP_PORT) and port_open(LDAPS_PORT)):
        if process.poll() is not None:
            raise SystemExit("samba_dc: samba ended at start (exit code %d), see %s/samba.out"
                             % (process.returncode, state))
        if time.time() > deadline:
            raise SystemExit("samba_dc: samba did not answer on 389/636 within 60 s")
        time.sleep(0.2)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop_dc(state):
    try:
        with open(os.path.join(state, "samba.pid")) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    try:
        # Its own process group (start_new_session): samba's children end with it.
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            waited, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            waited = 0
        if waited == pid or not alive(pid):
            break
        time.sleep(0.1)
    else:
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    while port_open(LDAP_PORT) and time.time() < deadline + 5:
        time.sleep(0.1)
    os.remove(os.path.join(state, "samba.pid"))


def provision(state):
    dc = os.path.join(state, "dc")
    # A fixed host name, so that the DC's service principal (ldap/dc1.acme.test) does not
    # depend on the machine the fixture runs on.
    run(["samba-tool", "domain", "provision", "--targetdir=" + dc, "--realm=" + REALM,
         "--domain=ACME", "--server-role=dc", "--dns-backend=NONE", "--host-name=" + DC_NAME,
         "--adminpass=" + ADMIN_PASSWORD, "--option=interfaces=lo",
         "--option=bind interfaces only=yes"])
    tls = os.path.join(state, "tls")
    run(["sh", os.path.join(REPO, "tests", "standins", "make_test_ca.sh"), tls])
    conf = os.path.join(dc, "etc", "smb.conf")
    lines = []
    with open(conf) as f:
        for line in f:
            key = line.strip().split("=")[0].strip()
            if key in ("server services", "log file"):
                continue
            lines.append(line)
            if line.strip() == "[global]":
                lines += [
                    "\tserver services = ldap, kdc\n",
                    "\tlog file = %s/samba.log\n" % state,
                    "\ttls enabled = yes\n",
                    "\ttls certfile = %s/server.pem\n" % tls,
                    "\ttls keyfile = %s/server.key\n" % tls,
                    "\ttls cafile = %s/ca.pem\n" % tls,
                    # As Active Directory requiring LDAP signing: no simple bind with a
                    # password over plain LDAP, no GSSAPI without a protection layer.
                    "\tldap server require strong auth = yes\n",
                    # Its pid file in its own folder: the default one is machine-wide, and a
                    # DC of another run (a benchmark in a network namespace of its own) would
                    # keep this one from starting.
                    "\tpid directory = %s\n" % dc,
                    # No flush to disk after each change: a test directory need not survive
                    # a power cut, and loading it goes about three times as fast.
                    "\tldb:nosync = true\n",
                ]
    with open(conf, "w") as f:
        f.writelines(lines)


# --- the test directory -----------------------------------------------------------------------

def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def password_value():
    return base64.b64encode(('"%s"' % USER_PASSWORD).encode("utf-16-le")).decode("ascii")


def entry(dn, attributes):
    out = ["dn:: " + b64(dn)]
    for name, value in attributes:
        if name == "unicodePwd":
            out.append("unicodePwd:: " + value)
        else:
            out.append("%s:: %s" % (name, b64(value)))
    return "\n".join(out) + "\n\n"


def make_users(count):
    """(dn, sam, attributes) of every test user; the first ones are the special cases."""
    special = [
        # sam, given name, surname, container, userAccountControl, extra attributes
        ("juergen.groesse", "Jürgen", "Größe-Äöü", BERLIN, 512, [("title", "Leiter Straßenbau")]),
        ("dmitri.ivanov", "Дмитрий", "Иванов", BERLIN, 512, [("department", "Отдел продаж")]),
        ("wang.fang", "芳", "王", SALES, 512, [("company", "上海 Ltd.")]),
        ("pat.obrien", "Pat", "O'Brien, Jr.", SALES, 512,
         [("description", 'Says "hi", then leaves')]),
        ("disabled.user", "Dis", "Abled", BERLIN, 514, []),
        ("never.expires", "Never", "Expires", BERLIN, 66048, []),
        ("locked.out", "Locked", "Out", DEEP, 512, []),
        ("expiring.user", "Expiring", "User", DEEP, 512,
         [("accountExpires", "134000000000000000")]),
        ("boss.person", "Big", "Boss", BERLIN, 512, [("title", "Geschäftsführerin")]),
        ("has.manager", "Has", "Manager", DEEP, 512, []),
        # Its account flags are hidden from the bind account (see hide_flags).
        ("hidden.flags", "Hidden", "Flags", BERLIN, 512, []),
    ]
    users = []
    for sam, given, sn, container, uac, extra in special:
        cn = "%s %s" % (given, sn)
        users.append((sam, cn, given, sn, container, uac, extra))
    containers = [BERLIN, SALES, DEEP]
    for i in range(len(users), count):
        container = containers[i % 3]
        given, sn = "User%05d" % i, "Test"
        # No password (hashing one costs the DC far more than the entry): enabled all the
        # same, as PASSWD_NOTREQD allows.
        users.append(("user%05d" % i, "%s %s" % (given, sn), given, sn, container, 544,
                      [("department", "Dept %d" % (i % 7)), ("title", "Title %d" % (i % 5))]))
    result = []
    for sam, cn, given, sn, container, uac, extra in users:
        rdn_value = cn.replace("\\", "\\\\").replace(",", "\\,").replace("+", "\\+") \
            .replace('"', '\\"').replace("<", "\\<").replace(">", "\\>").replace(";", "\\;")
        dn = "CN=%s,%s" % (rdn_value, container)
        attributes = [
            ("objectClass", "user"), ("sAMAccountName", sam),
            ("userPrincipalName", sam + "@acme.test"), ("givenName", given), ("sn", sn),
            ("displayName", cn), ("mail", sam + "@acme.test"),
            ("physicalDeliveryOfficeName", "Raum 1.%02d" % (len(result) % 40)),
            ("telephoneNumber", "+49 30 %07d" % len(result)),
            ("mobile", "+49 170 %07d" % len(result)), ("company", "ACME GmbH"),
            ("userAccountControl", str(uac))]
        if uac != 544:
            attributes.insert(-1, ("unicodePwd", password_value()))
        names = {name for name, _ in extra}
        attributes = [a for a in attributes if a[0] not in names] + extra
        result.append((dn, sam, attributes))
    return result


def add_users(state, first, count):
    """Adds the test users first .. count-1 (the bulk ones), in batches."""
    users = make_users(count)[first:]
    for at in range(0, len(users), 5000):
        ldapmodify(state, "".join(entry(dn, a) for dn, _, a in users[at:at + 5000]), add=True)


def load_directory(state, user_count):
    ous = [TOP, "OU=Staff," + TOP, BERLIN, SALES, "OU=Nested," + SALES, DEEP, DEVICES]
    ldif = "".join(entry(ou, [("objectClass", "organizationalUnit")]) for ou in ous)
    users = make_users(user_count)
    ldif += "".join(entry(dn, attributes) for dn, _, attributes in users[:3000])
    for i in range(12):
        name = "PC%03d" % i
        attributes = [
            ("objectClass", "computer"), ("sAMAccountName", name + "$"),
            ("userAccountControl", "4098" if i == 3 else "4096"),
            # Names the tests' resolver answers without a name server: the hosts file's
            # localhost, and names under .invalid, which never resolve.
            ("dNSHostName", "localhost" if i == 0 else name.lower() + ".acme.invalid"),
            ("operatingSystem", "Windows 11 Enterprise" if i % 2 else "Windows Server 2022"),
            ("operatingSystemVersion", "10.0 (22631)" if i % 2 else "10.0 (20348)"),
            ("description", "Arbeitsplatz Ühlenbrock %d" % i), ("location", "Berlin, 3. OG")]
        if i == 1:
            attributes.append(("operatingSystemServicePack", "Service Pack 1"))
        if i == 2:
            attributes.append(("managedBy", users[0][0]))
        ldif += entry("CN=%s,%s" % (name, DEVICES), attributes)
    ldapmodify(state, ldif, add=True)
    if len(users) > 3000:
        add_users(state, 3000, len(users))

    by_sam = {sam: dn for dn, sam, _ in users}
    # A manager link whose target's name holds an escaped comma.
    ldapmodify(state, "dn:: %s\nchangetype: modify\nreplace: manager\nmanager:: %s\n\n" % (
        b64(by_sam["has.manager"]), b64(by_sam["pat.obrien"])))
    # A last logon time stamp for one user, as a domain controller would have recorded it.
    ldapmodify(state, "dn:: %s\nchangetype: modify\nreplace: lastLogonTimestamp\n"
               "lastLogonTimestamp: 133700000000000000\n\n" % b64(by_sam["boss.person"]))
    # A lock-out: the domain locks an account after three wrong passwords, for 30 days (so it
    # holds for the whole test run).
    ldapmodify(state, "dn: %s\nchangetype: modify\nreplace: lockoutThreshold\n"
               "lockoutThreshold: 3\n-\nreplace: lockoutDuration\n"
               "lockoutDuration: -25920000000000\n\n" % BASE)
    for _ in range(3):
        subprocess.run(["ldapwhoami", "-x", "-H", "ldaps://127.0.0.1:%d" % LDAPS_PORT,
                        "-D", by_sam["locked.out"], "-w", "wrong password"],
                       capture_output=True, env=ldap_env(state))
    hide_flags(state, by_sam["hidden.flags"], [USER_ACCOUNT_CONTROL, ACCOUNT_CONTROL_COMPUTED])
    hide_flags(state, "CN=PC005," + DEVICES, [USER_ACCOUNT_CONTROL])
    return users


# The attributes' schemaIDGUIDs, the same in every Active Directory.
USER_ACCOUNT_CONTROL = "bf967a68-0de6-11d0-a285-00aa003049e2"
ACCOUNT_CONTROL_COMPUTED = "2cc4b836-b63f-4940-8d23-ea7acf06af56"


def hide_flags(state, dn, attributes):
    """Denies the bind account (the domain's Administrator, "LA") reading `attributes` of `dn`,
    as an admin may hide them from a service account. The expectation is read as that account,
    so it holds the entry without them."""
    dc = os.path.join(state, "dc")
    aces = "".join("(OD;;RP;%s;;LA)" % guid for guid in attributes)
    run(["samba-tool", "dsacl", "set", "-H", os.path.join(dc, "private", "sam.ldb"),
         "-s", os.path.join(dc, "etc", "smb.conf"), "--objectdn=" + dn,
         "--trusteedn=" + ADMIN_DN, "--sddl=" + aces])


def make_kerberos(state):
    """The machine account and the files a joined Linux server has: its keytab and a krb5.conf
    that names the fixture's KDC. Also a keytab of the machine account in another realm and
    one that holds a user instead of a machine account."""
    password = base64.b64encode(('"%s"' % MACHINE_PASSWORD).encode("utf-16-le")).decode("ascii")
    # Outside the tests' scope: its logins change its entry (lastLogonTimestamp) after the
    # expected values were read.
    ldapmodify(state, entry("CN=%s,CN=Computers,%s" % (MACHINE, BASE), [
        ("objectClass", "computer"), ("sAMAccountName", MACHINE + "$"),
        ("unicodePwd", password), ("userAccountControl", "4096")]), add=True)
    conf = os.path.join(state, "dc", "etc", "smb.conf")
    # The DC's own service principal names (ldap/dc1.acme.test among them). (GSSAPI under
    # StartTLS or LDAPS cannot be shown here: a Samba DC that requires strong authentication
    # takes GSSAPI only signed or sealed, and those not inside TLS.)
    run(["samba_spnupdate", "-s", conf])
    # What the Kerberos tests rely on: a simple bind with a password over plain LDAP is refused.
    plain = subprocess.run(["ldapwhoami", "-x", "-H", "ldap://127.0.0.1:%d" % LDAP_PORT,
                            "-D", ADMIN_DN, "-w", ADMIN_PASSWORD], capture_output=True, text=True)
    if plain.returncode == 0 or "Strong" not in plain.stdout + plain.stderr:
        raise SystemExit("samba_dc: the DC took a simple bind over plain LDAP: " +
                         plain.stdout + plain.stderr)
    folder = os.path.join(state, "kerberos")
    os.makedirs(folder, exist_ok=True)
    machine = os.path.join(folder, "machine.keytab")
    run(["samba-tool", "domain", "exportkeytab", machine, "--principal=" + MACHINE + "$",
         "-s", conf])
    run(["samba-tool", "domain", "exportkeytab", os.path.join(folder, "user.keytab"),
         "--principal=Administrator", "-s", conf])
    # The same keys under another realm's name (both names are nine letters, so every
    # counted string of the file keeps its length).
    with open(machine, "rb") as f:
        keytab = f.read()
    assert len(OTHER_REALM) == len(REALM) and REALM.encode() in keytab
    with open(os.path.join(folder, "other-realm.keytab"), "wb") as f:
        f.write(keytab.replace(REALM.encode(), OTHER_REALM.encode()))
    with open(os.path.join(folder, "krb5.conf"), "w") as f:
        f.write("[libdefaults]\n"
                "\tdefault_realm = %s\n"
                "\tdns_lookup_kdc = false\n"
                "\tdns_lookup_realm = false\n"
                "\trdns = false\n"
                "\tdns_canonicalize_hostname = false\n"
                "[realms]\n"
                "\t%s = {\n\t\tkdc = 127.0.0.1\n\t}\n"
                "[domain_realm]\n"
                "\t.acme.test = %s\n" % (REALM, REALM, REALM))
    return folder


# --- what the directory holds, read with ldapsearch and turned into text ------------------

def ldapsearch(state, base, filter_text, attributes):
    out = run(["ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-E", "pr=1000/noprompt",
               "-H", "ldaps://127.0.0.1:%d" % LDAPS_PORT, "-D", ADMIN_DN, "-w", ADMIN_PASSWORD,
               "-b", base, "-s", "sub", filter_text] + attributes, env=ldap_env(state))
    entries, current = [], None
    for line in out.splitlines():
        if not line:
            current = None
            continue
        if line.startswith("#"):
            continue
        name, sep, value = line.partition(":")
        if value.startswith(":"):
            raw = base64.b64decode(value[1:].strip())
        else:
            raw = value.strip().encode("utf-8")
        if name == "dn":
            current = {}
            entries.append(current)
        if current is not None:
            current.setdefault(name.lower(), []).append(raw)
    return entries


def local_text(seconds):
    return datetime.datetime.fromtimestamp(seconds).strftime("%Y-%m-%d %H:%M:%S")


def filetime_text(values):
    if not values:
        return ""
    ticks = int(values[0])
    if ticks <= 0 or ticks >= 0x7FFFFFFFFFFFFFFF:
        return ""
    return local_text(ticks // 10000000 - 11644473600)


def generalized_text(values):
    if not values:
        return ""
    text = values[0].decode("ascii")
    moment = datetime.datetime.strptime(text[:14], "%Y%m%d%H%M%S").replace(
        tzinfo=datetime.timezone.utc)
    return local_text(moment.timestamp())


def sid_text(raw):
    revision, count = raw[0], raw[1]
    authority = int.from_bytes(raw[2:8], "big")
    subs = struct.unpack("<%dI" % count, raw[8:8 + 4 * count])
    return "S-%d-%d" % (revision, authority) + "".join("-%d" % s for s in subs)


def flag(values, bit, invert=False):
    """"True"/"False" for the bit (swapped with `invert`); "" when the attribute was not read."""
    if not values:
        return ""
    return "True" if bool(int(values[0]) & bit) != invert else "False"


def text(values):
    return "; ".join(v.decode("utf-8") for v in values)


def user_row(e):
    uac = e.get("useraccountcontrol", [])
    return {
        "SamAccountName": text(e.get("samaccountname", [])),
        "UserPrincipalName": text(e.get("userprincipalname", [])),
        "GivenName": text(e.get("givenname", [])),
        "Surname": text(e.get("sn", [])),
        "DisplayName": text(e.get("displayname", [])),
        "Name": text(e.get("name", [])),
        "Mail": text(e.get("mail", [])),
        "Enabled": flag(uac, 2, invert=True),
        "LastLogonDate": filetime_text(e.get("lastlogontimestamp", [])),
        "WhenCreated": generalized_text(e.get("whencreated", [])),
        "WhenChanged": generalized_text(e.get("whenchanged", [])),
        "Department": text(e.get("department", [])),
        "Title": text(e.get("title", [])),
        "Company": text(e.get("company", [])),
        "Office": text(e.get("physicaldeliveryofficename", [])),
        "TelephoneNumber": text(e.get("telephonenumber", [])),
        "Mobile": text(e.get("mobile", [])),
        "Manager": text(e.get("manager", [])),
        "PasswordLastSet": filetime_text(e.get("pwdlastset", [])),
        "PasswordNeverExpires": flag(uac, 0x10000),
        "LockedOut": flag(e.get("msds-user-account-control-computed", []), 0x10),
        "AccountExpirationDate": filetime_text(e.get("accountexpires", [])),
        "ObjectGUID": str(uuid.UUID(bytes_le=e["objectguid"][0])),
        "SID": sid_text(e["objectsid"][0]),
        "DistinguishedName": text(e.get("distinguishedname", [])),
    }


def computer_row(e):
    uac = e.get("useraccountcontrol", [])
    return {
        "Name": text(e.get("name", [])),
        "DNSHostName": text(e.get("dnshostname", [])),
        "SamAccountName": text(e.get("samaccountname", [])),
        "OperatingSystem": text(e.get("operatingsystem", [])),
        "OperatingSystemVersion": text(e.get("operatingsystemversion", [])),
        "OperatingSystemServicePack": text(e.get("operatingsystemservicepack", [])),
        "Enabled": flag(uac, 2, invert=True),
        "LastLogonDate": filetime_text(e.get("lastlogontimestamp", [])),
        "WhenCreated": generalized_text(e.get("whencreated", [])),
        "WhenChanged": generalized_text(e.get("whenchanged", [])),
        "IPv4Address": "127.0.0.1" if text(e.get("dnshostname", [])) == "localhost" else "",
        "Description": text(e.get("description", [])),
        "Location": text(e.get("location", [])),
        "ManagedBy": text(e.get("managedby", [])),
        "ObjectGUID": str(uuid.UUID(bytes_le=e["objectguid"][0])),
        "SID": sid_text(e["objectsid"][0]),
        "DistinguishedName": text(e.get("distinguishedname", [])),
    }


def write_expected(state):
    folder = os.path.join(state, "expected")
    os.makedirs(folder, exist_ok=True)
    cases = {
        "users_top": (TOP, "(&(objectCategory=person)(objectClass=user))", USER_ATTRIBUTES,
                      user_row),
        "users_berlin": (BERLIN, "(&(objectCategory=person)(objectClass=user))",
                         USER_ATTRIBUTES, user_row),
        "users_sales": (SALES, "(&(objectCategory=person)(objectClass=user))", USER_ATTRIBUTES,
                        user_row),
        "computers_top": (TOP, "(objectClass=computer)", COMPUTER_ATTRIBUTES, computer_row),
    }
    for name, (base, filter_text, attributes, to_row) in cases.items():
        rows = [to_row(e) for e in ldapsearch(state, base, filter_text, attributes)]
        with open(os.path.join(folder, name + ".json"), "w", encoding="utf-8") as f:
            json.dump({"scope": base, "rows": rows}, f, ensure_ascii=False, indent=0)


# A loaded DC is kept outside the build folders, so that the Linux and the Windows test runs
# (and later runs of the day) copy it instead of provisioning and loading it again: about a
# minute each time. The key holds everything the loaded state depends on: this script, the test
# CA's script, Samba's version, the user count, the time zone the expected times are written in,
# and the day (lock-outs and account expiries are relative to the day of loading).
CACHE_ROOT = os.environ.get("QUORLAN_SAMBA_CACHE", "/var/cache/quorlan-samba")
# What a running DC adds to its state folder; never cached (its sockets neither).
RUN_FILES = ("samba.pid", "stdin.fifo", "samba.out")


def not_cached(folder, names):
    return [name for name in names
            if name in RUN_FILES or name in (".state", ".complete")
            or stat.S_ISSOCK(os.lstat(os.path.join(folder, name)).st_mode)]


def cache_folder(user_count):
    key = hashlib.sha256()
    for path in (os.path.abspath(__file__),
                 os.path.join(REPO, "tests", "standins", "make_test_ca.sh")):
        with open(path, "rb") as f:
            key.update(f.read())
    version = subprocess.run(["samba", "-V"], capture_output=True, text=True).stdout
    key.update(("%s|%d|%s|%s|%s" % (version, user_count, os.environ.get("TZ", ""),
                                    "/".join(time.tzname), datetime.date.today())).encode())
    return os.path.join(CACHE_ROOT, "dc-" + key.hexdigest()[:16])


def moved_state(folder, old, new):
    """Names `new` where the state files name the folder they were made in."""
    for name in (os.path.join("dc", "etc", "smb.conf"), "fixture.json"):
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8") as f:
            content = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(content.replace(old, new))


def restore_from_cache(state, cached):
    with open(os.path.join(cached, ".state")) as f:
        made_in = f.read()
    shutil.copytree(cached, state, symlinks=True, ignore=not_cached)
    moved_state(state, made_in, state)


def store_in_cache(state, cached):
    """Copies the stopped DC's state into the cache, whole or not at all."""
    partial = "%s.partial-%d" % (cached, os.getpid())
    try:
        shutil.rmtree(partial, ignore_errors=True)
        shutil.copytree(state, partial, symlinks=True, ignore=not_cached)
        with open(os.path.join(partial, ".state"), "w") as f:
            f.write(state)
        open(os.path.join(partial, ".complete"), "w").close()
        os.rename(partial, cached)
    except OSError as error:
        # Another run stored it first, or the cache folder cannot be written: the next run
        # loads again.
        shutil.rmtree(partial, ignore_errors=True)
        print("samba_dc: not cached (%s)" % error)


def start(state, user_count):
    stop_dc(state) if os.path.exists(os.path.join(state, "samba.pid")) else None
    shutil.rmtree(state, ignore_errors=True)
    began = time.time()
    cached = cache_folder(user_count) if user_count <= 10000 else None
    if cached and os.path.exists(os.path.join(cached, ".complete")):
        restore_from_cache(state, cached)
        start_dc(state)
        print("samba_dc: copied from %s and ready in %.1f s" % (cached, time.time() - began))
        return
    os.makedirs(state)
    provision(state)
    provisioned = time.time()
    start_dc(state)
    try:
        users = load_directory(state, user_count)
        kerberos = make_kerberos(state)
        if user_count <= 10000:
            write_expected(state)
    except BaseException:
        stop_dc(state)
        raise
    info = {
        "server": "127.0.0.1", "ldap_port": LDAP_PORT, "ldaps_port": LDAPS_PORT,
        "tls_host": "localhost", "base": BASE, "top": TOP, "berlin": BERLIN, "sales": SALES,
        "devices": DEVICES, "admin_dn": ADMIN_DN, "admin_password": ADMIN_PASSWORD,
        "admin_upn": "Administrator@acme.test", "ca_file": os.path.join(state, "tls", "ca.pem"),
        "other_ca_file": os.path.join(state, "tls", "other_ca.pem"),
        "user_count": len(users), "user_password": USER_PASSWORD,
        "locked_dn": [dn for dn, sam, _ in users if sam == "locked.out"][0],
        "locked_upn": "locked.out@acme.test",
        "realm": REALM, "dc_host": DC_HOST,"other_realm": OTHER_REALM,
        "machine_principal": MACHINE + "$@" + REALM,
        "krb5_conf": os.path.join(kerberos, "krb5.conf"),
        "machine_keytab": os.path.join(kerberos, "machine.keytab"),
        "other_realm_keytab": os.path.join(kerberos, "other-realm.keytab"),
        "user_keytab": os.path.join(kerberos, "user.keytab"),
    }
    with open(os.path.join(state, "fixture.json"), "w", encoding="utf-8") as f:
        json.dump(info, f, ensure_ascii=False, indent=1)
    if cached:
        # A stopped DC's files are whole; it starts again on them at once.
        stop_dc(state)
        os.makedirs(CACHE_ROOT, exist_ok=True)
        store_in_cache(state, cached)
        start_dc(state)
    print("samba_dc: provisioned in %.1f s, loaded and ready in %.1f s" % (
        provisioned - began, time.time() - provisioned))


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("start", "stop", "restart", "grow"):
        raise SystemExit(__doc__)
    command, state = sys.argv[1], os.path.abspath(sys.argv[2])
    if command == "start":
        count = 2600
        if len(sys.argv) >= 5 and sys.argv[3] == "--users":
            count = int(sys.argv[4])
        start(state, count)
    elif command == "grow":
        # grow STATE FROM TO: adds the bulk users FROM .. TO-1 to a running DC (benchmarks).
        add_users(state, int(sys.argv[3]), int(sys.argv[4]))
    elif command == "stop":
        stop_dc(state)
    else:
        stop_dc(state)
        start_dc(state)


if __name__ == "__main__":
    main()
