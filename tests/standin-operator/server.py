"""`standin.py serve`: binds every listener and the control server, writes
the ready file, then serves until SIGTERM or SIGINT."""

import ctypes
import json
import os
import signal
import ssl
import sys
import threading

import bundles
import material
import probes
import routes
import sealed
import updates
import vendor
from accounts import AccountPanel
from panel_state import PanelServices
from kxboard import KxBoard
from adapter import AdapterRoutes, AdapterSettings, FixedAnswer
from control import ControlServer
from exchange import Exchange
from faults import FaultTable
from listeners import Listener
from requestlog import RequestLog
from subs import SubsFixtures, SubsRoutes

PR_SET_PDEATHSIG = 1


def _context(folder, cert_file, key_file):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(os.path.join(folder, cert_file), os.path.join(folder, key_file))
    return context


def tls_contexts(folder, host):
    return {
        "normal": _context(folder, material.server_cert_file(host), material.server_key_file(host)),
        "other-name": _context(folder, material.OTHER_NAME_CERT_FILE, material.OTHER_NAME_KEY_FILE),
        "foreign-ca": _context(folder, material.FOREIGN_CERT_FILE, material.FOREIGN_KEY_FILE),
    }


def write_ready(path, control_address, control_port):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii") as f:
        json.dump({"control": f"{control_address}:{control_port}", "control_port": control_port,
                   "pid": os.getpid()}, f)
    os.replace(temporary, path)


def _exit_with_parent():
    # The servers must not outlive the with-standins that started them (a
    # test killed on time-out would otherwise keep port 443 bound).
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


def _listener(spec, folder, exchange, faults, log):
    try:
        contexts = tls_contexts(folder, spec.tls_host) if spec.tls_host else None
    except (OSError, ssl.SSLError) as error:
        raise OSError(f"no usable certificate for {spec.tls_host} in {folder}: {error}") from None
    try:
        return Listener(spec, contexts, exchange, faults, log)
    except OSError as error:
        reason = error.strerror or error
        raise OSError(f"cannot listen on {spec.address}:{spec.port} for {spec.name}: {reason}") from None


def serve(folder, ready_path, specs, control_address, project_path):
    _exit_with_parent()
    seal_key = sealed.SealKey.load(os.path.join(folder, "seal.key.pem"), os.path.join(folder, "seal.label"))
    faults = FaultTable([s.name for s in specs], [s.name for s in specs if s.tls_host])
    log = RequestLog()
    panel, adapter, subs = AccountPanel(), AdapterSettings(), SubsFixtures()
    services = PanelServices(panel)
    kx = KxBoard(services, subs)
    tables = {"operator": routes.operator_routes(project_path, panel, services, kx), "adapter": AdapterRoutes(adapter),
              "subs": SubsRoutes(subs), "elsewhere": FixedAnswer("elsewhere"), "plain": FixedAnswer("plain"),
              **probes.route_tables()}
    bundle_standins = bundles.BundleStandins(folder)
    bundle_standins.add_operator_routes(tables["operator"], routes.echo)
    tables["download"] = bundle_standins.download_routes()
    update_standins = updates.UpdateStandins(folder)
    update_standins.add_download_routes(tables["download"])
    vendor_standins = vendor.VendorStandins()
    tables.update(vendor_standins.route_tables())
    exchange = Exchange(faults, log, seal_key, tables)
    try:
        servers = [_listener(s, folder, exchange, faults, log) for s in specs]
    except OSError as error:
        print(f"standin: {error}", file=sys.stderr)
        return 1
    control = ControlServer(control_address, faults, log, specs, panel, adapter, subs, services, kx)
    control.add_part(bundle_standins.control_routes(), bundle_standins.reset)
    control.add_part(update_standins.control_routes(), update_standins.reset)
    control.add_part(vendor_standins.control_routes(), vendor_standins.reset)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    for server in servers:
        server.start()
    control.start()
    write_ready(ready_path, control_address, control.port)
    while not stop.wait(1.0):
        pass
    return 0
