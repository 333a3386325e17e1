"""The account panel's user API in the operator table: one module per concern
(panel_account.py, panel_content.py, panel_orders.py) over panel_state.py."""

from panel_account import AccountServiceRoutes
from panel_content import ContentServiceRoutes
from panel_orders import OrderServiceRoutes


def add_panel_routes(table, project_path, services):
    for routes in (AccountServiceRoutes, ContentServiceRoutes, OrderServiceRoutes):
        routes(services).add_to(table, project_path)
