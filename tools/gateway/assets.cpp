#include "gateway/assets.h"

namespace gateway {

const char* const kOpenApi = R"JSON({
  "openapi": "3.0.3",
  "info": {"title": "fiscal-gateway", "version": "1.0",
           "description": "Exactly-once documents on one fiscal register. Every document request carries an id chosen by the client: the same id with the same body returns the recorded outcome and sends nothing; with another body it is refused (409). Errors carry a stable code, and for the register's refusals its result code, meaning and advice. See docs/gateway.md."},
  "components": {
    "securitySchemes": {"bearer": {"type": "http", "scheme": "bearer"}},
    "schemas": {
      "Id": {"type": "string", "pattern": "^[A-Za-z0-9._:-]{1,64}$"},
      "Error": {"type": "object", "required": ["error"], "properties": {
        "error": {"type": "object", "required": ["code", "message"], "properties": {
          "code": {"type": "string", "enum": ["bad_request", "unknown_cashier", "unauthorized", "not_found", "id_conflict", "register_refused", "not_made", "unknown", "unsettled", "register_unreachable", "ledger_failure", "internal_error"]},
          "message": {"type": "string"},
          "result": {"type": "integer", "description": "the register's result code (register_refused)"},
          "meaning": {"type": "string"},
          "advice": {"type": "string"}}},
        "field": {"type": "string", "description": "the field of the body at fault (bad_request)"},
        "id": {"$ref": "#/components/schemas/Id"},
        "state": {"type": "string"}}},
      "Outcome": {"type": "object", "properties": {
        "id": {"$ref": "#/components/schemas/Id"},
        "kind": {"type": "string", "enum": ["receipt", "shift_open", "shift_close", "report", "cash_in", "cash_out"]},
        "state": {"type": "string", "enum": ["done", "refused", "not_made", "unknown", "sending"]},
        "receipt": {"type": "integer"}, "fd": {"type": "integer"}, "fp": {"type": "integer"},
        "shift": {"type": "integer"}, "total": {"type": "string"}, "amount": {"type": "string"},
        "settled": {"type": "boolean", "description": "the outcome was found by the recovery rule after a lost answer"},
        "warning": {"type": "object", "description": "made, but the register reported a printer fault"},
        "created": {"type": "string"}, "updated": {"type": "string"}}},
      "Plain": {"type": "object", "required": ["id"], "additionalProperties": false, "properties": {
        "id": {"$ref": "#/components/schemas/Id"}, "cashier": {"type": "integer", "minimum": 1, "maximum": 20}}},
      "Cash": {"type": "object", "required": ["id", "amount"], "additionalProperties": false, "properties": {
        "id": {"$ref": "#/components/schemas/Id"}, "cashier": {"type": "integer"},
        "amount": {"oneOf": [{"type": "string", "example": "100.00"}, {"type": "integer", "description": "kopecks"}]}}},
      "Receipt": {"type": "object", "required": ["id", "operation", "tax_system", "items"],
        "description": "the JSON of fiscalctl receipt (docs/receipts.md) plus id and cashier; unknown fields are refused",
        "properties": {
          "id": {"$ref": "#/components/schemas/Id"}, "cashier": {"type": "integer"},
          "operation": {"type": "string", "enum": ["income", "income_return", "expense", "expense_return"]},
          "tax_system": {"type": "string", "enum": ["osn", "usn_income", "usn_income_expense", "envd", "esn", "patent"]},
          "customer_contact": {"type": "string"},
          "items": {"type": "array", "minItems": 1, "items": {"type": "object", "required": ["name", "price", "vat"]}},
          "payments": {"type": "object", "properties": {"cash": {}, "electronic": {}, "advance": {}, "credit": {}, "other": {}}},
          "correction": {"type": "object", "properties": {"type": {"enum": ["self", "order"]}, "date": {"type": "string"}, "order_number": {"type": "string"}}}}}
    },
    "responses": {
      "Done": {"description": "made (or made earlier under this id)", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Outcome"}}}},
      "Error": {"description": "see error.code", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}}
    }
  },
  "security": [{"bearer": []}],
  "paths": {
    "/api/receipts": {"post": {"summary": "make a receipt", "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Receipt"}}}},
      "responses": {"200": {"$ref": "#/components/responses/Done"}, "400": {"$ref": "#/components/responses/Error"}, "401": {"$ref": "#/components/responses/Error"}, "409": {"$ref": "#/components/responses/Error"}, "422": {"$ref": "#/components/responses/Error"}, "500": {"$ref": "#/components/responses/Error"}, "503": {"$ref": "#/components/responses/Error"}}}},
    "/api/receipts/{id}": {"get": {"summary": "a request's state by its id", "parameters": [{"name": "id", "in": "path", "required": true, "schema": {"$ref": "#/components/schemas/Id"}}],
      "responses": {"200": {"$ref": "#/components/responses/Done"}, "404": {"$ref": "#/components/responses/Error"}, "422": {"$ref": "#/components/responses/Error"}, "503": {"$ref": "#/components/responses/Error"}}}},
    "/api/requests/{id}": {"get": {"summary": "the same for any kind of request", "parameters": [{"name": "id", "in": "path", "required": true, "schema": {"$ref": "#/components/schemas/Id"}}],
      "responses": {"200": {"$ref": "#/components/responses/Done"}, "404": {"$ref": "#/components/responses/Error"}, "422": {"$ref": "#/components/responses/Error"}, "503": {"$ref": "#/components/responses/Error"}}}},
    "/api/requests": {"get": {"summary": "the ledger's latest requests (500), newest first", "responses": {"200": {"description": "{\"requests\": [Outcome]}"}}}},
    "/api/shift/open": {"post": {"summary": "open the shift", "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Plain"}}}}, "responses": {"200": {"$ref": "#/components/responses/Done"}, "default": {"$ref": "#/components/responses/Error"}}}},
    "/api/shift/close": {"post": {"summary": "close the shift", "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Plain"}}}}, "responses": {"200": {"$ref": "#/components/responses/Done"}, "default": {"$ref": "#/components/responses/Error"}}}},
    "/api/report": {"post": {"summary": "the settlements report", "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Plain"}}}}, "responses": {"200": {"$ref": "#/components/responses/Done"}, "default": {"$ref": "#/components/responses/Error"}}}},
    "/api/cash/in": {"post": {"summary": "cash in", "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Cash"}}}}, "responses": {"200": {"$ref": "#/components/responses/Done"}, "default": {"$ref": "#/components/responses/Error"}}}},
    "/api/cash/out": {"post": {"summary": "cash out", "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Cash"}}}}, "responses": {"200": {"$ref": "#/components/responses/Done"}, "default": {"$ref": "#/components/responses/Error"}}}},
    "/api/state": {"get": {"summary": "the register's state: shift, last FD, unsent documents, paper, the storage's warnings, unsettled ids", "responses": {"200": {"description": "state"}, "503": {"$ref": "#/components/responses/Error"}}}},
    "/api/archive": {"get": {"summary": "the storage's documents from an FD, with the ledger's id of each", "parameters": [{"name": "from", "in": "query", "schema": {"type": "integer", "minimum": 1}}, {"name": "limit", "in": "query", "schema": {"type": "integer", "minimum": 1, "maximum": 1000}}], "responses": {"200": {"description": "{\"last_fd\": n, \"documents\": [{fd, type, date, fp, operation, total, id}]}"}, "400": {"$ref": "#/components/responses/Error"}, "503": {"$ref": "#/components/responses/Error"}}}}
  }
})JSON";

const char* const kPage = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>fiscal-gateway</title>
<style>
body{font-family:sans-serif;margin:1.5em;color:#222}
table{border-collapse:collapse;margin:.5em 0 1.5em}
td,th{border:1px solid #bbb;padding:.25em .6em;text-align:left}
th{background:#eee}.done{color:#070}.unknown,.sending{color:#b00;font-weight:bold}.refused,.not_made{color:#a60}
</style></head>
<body>
<h1>Register</h1>
<table id="state"><tr><td>loading…</td></tr></table>
<h1>Receipts</h1>
<table id="receipts"><tr><th>id</th><th>FD</th><th>total</th><th>state</th></tr></table>
<div id="pictures" hidden><h1>Receipt pictures</h1>
<iframe src="/pictures/index.html" title="receipt pictures" style="width:100%;height:40em;border:1px solid #bbb"></iframe></div>
<script>
// The bearer token, when the gateway wants one, comes after # in the address.
const token = new URLSearchParams(location.hash.slice(1)).get("token");
const headers = token ? {Authorization: "Bearer " + token} : {};
function cell(row, text, cls) { const td = row.insertCell(); td.textContent = text; if (cls) td.className = cls; }
async function load() {
  const st = document.getElementById("state");
  try {
    const s = await (await fetch("/api/state", {headers})).json();
    st.innerHTML = "";
    if (s.error) { cell(st.insertRow(), "register: " + s.error.message); }
    else {
      const rows = [["registered", s.registered ? "yes" : "no"], ["shift", (s.shift_open ? "open" : "closed") + ", number " + s.shift],
        ["receipts in the shift", s.receipts_in_shift], ["last FD", s.last_fd + " (" + s.last_fd_time + ")"],
        ["unsent documents", s.unsent], ["paper", s.paper], ["storage warnings", s.warnings.length ? s.warnings.join(", ") : "none"],
        ["unsettled requests", s.unsettled.length ? s.unsettled.join(", ") : "none"]];
      for (const [k, v] of rows) { const r = st.insertRow(); cell(r, k); cell(r, v); }
    }
  } catch (e) { st.innerHTML = ""; cell(st.insertRow(), "gateway unreachable"); }
  const t = document.getElementById("receipts");
  while (t.rows.length > 1) t.deleteRow(1);
  const list = await (await fetch("/api/requests", {headers})).json();
  const today = new Date().toISOString().slice(0, 10);
  for (const q of (list.requests || [])) {
    if (q.kind !== "receipt" || !q.created.startsWith(today)) continue;
    const r = t.insertRow();
    cell(r, q.id); cell(r, q.fd ?? ""); cell(r, q.total ?? ""); cell(r, q.state, q.state);
  }
  document.body.dataset.loaded = "1";
}
load();
setInterval(load, 5000);
// A virtual register's pictures, when the gateway was given them.
fetch("/pictures/index.html", {method: "HEAD"}).then(r => { if (r.ok) document.getElementById("pictures").hidden = false; });
</script>
</body></html>
)HTML";

}  // namespace gateway
