"""Route tables: what a listener answers to a request that no fault changed.
A sealed request's opened method and path go through the same table.

The operator table ("operator"):
  the account panel's routes under <project path>api/v1/..., see accounts.py
  its user API (plans, orders, tickets, ...), see panel_routes.py
  the second panel back end under <project path>kx/..., see kxboard.py
  any  /v1/release/..., /v1/telemetry/..., /v1/revoke/... (but for the bundle
       documents of bundles.py)
       an echo: "?size=N" answers N bytes, otherwise the request body;
       "&chunked=1" answers chunked
The adapter, elsewhere and plain tables are in adapter.py, the subs table
in subs.py."""

from accounts import AccountRoutes
from http1 import Response, json_response
from panel_routes import add_panel_routes

ECHO_PREFIXES = ("/v1/release/", "/v1/telemetry/", "/v1/revoke/")
FILLER = b"0123456789abcdef"


def filler(size):
    return (FILLER * (size // len(FILLER) + 1))[:size]


class RouteTable:
    def __init__(self):
        self.routes = []   # (method or None, path, is_prefix, handler)

    def add(self, method, path, handler, prefix=False):
        self.routes.append((method, path, prefix, handler))

    def answer(self, request):
        path = request.path
        allowed = False
        for method, route_path, is_prefix, handler in self.routes:
            if path == route_path or (is_prefix and path.startswith(route_path)):
                if method is None or method == request.method:
                    return handler(request)
                allowed = True
        if allowed:
            return json_response(405, '{"message":"method not allowed"}')
        return json_response(404, '{"message":"not found"}')


def echo(request):
    query = request.query
    try:
        body = filler(int(query["size"])) if "size" in query else request.body
    except ValueError:
        return json_response(400, '{"message":"size must be a number"}')
    return Response(200, [("Content-Type", "application/octet-stream")], body, chunked=query.get("chunked") == "1")


def operator_routes(project_path, panel, services, kx):
    table = RouteTable()
    AccountRoutes(panel).add_to(table, project_path)
    add_panel_routes(table, project_path, services)
    kx.add_to(table, project_path)
    for prefix in ECHO_PREFIXES:
        table.add(None, prefix, echo, prefix=True)
    return table
