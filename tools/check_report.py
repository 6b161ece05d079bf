#!/usr/bin/env python3
"""Checks phonarium-cli --json output against docs/report.schema.json.

Usage: check_report.py SCHEMA REPORT [EXPECTED_COUNT]

REPORT holds one JSON object per line. Every line must be strict JSON (valid UTF-8, no NaN or
Infinity, no repeated keys) and valid against the schema. The schema keywords used there are
checked here without any library: type, enum, minimum, properties, required,
additionalProperties (false), items and $ref into $defs. When the jsonschema package is
installed, the schema itself and every line are checked with it as well.
"""
import json
import sys


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def strict_pairs(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("repeated key in " + repr(keys))
    return dict(pairs)


def reject_constant(name):
    raise ValueError("not JSON: " + name)


def is_type(value, name):
    if name == "object":
        return isinstance(value, dict)
    if name == "array":
        return isinstance(value, list)
    if name == "string":
        return isinstance(value, str)
    if name == "boolean":
        return isinstance(value, bool)
    if name == "null":
        return value is None
    if name == "integer":
        return isinstance(value, int) and not isinstance(value, bool)
    if name == "number":
        return isinstance(value, (int, float)) and not isinstance(value, bool)
    raise ValueError("schema uses an unknown type " + name)


KNOWN = {"$schema", "$id", "$defs", "title", "description", "type", "enum", "minimum", "properties",
         "required", "additionalProperties", "items", "$ref"}


def validate(value, schema, root, path, errors):
    unknown = set(schema) - KNOWN
    if unknown:
        raise ValueError("schema keyword not supported by this checker: " + ", ".join(sorted(unknown)))
    if "$ref" in schema:
        ref = schema["$ref"]
        if not ref.startswith("#/$defs/"):
            raise ValueError("unsupported $ref " + ref)
        validate(value, root["$defs"][ref[len("#/$defs/"):]], root, path, errors)
    if "type" in schema:
        types = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
        if not any(is_type(value, t) for t in types):
            errors.append("%s: %r is not of type %s" % (path, value, "/".join(types)))
            return
    if "enum" in schema and value not in schema["enum"]:
        errors.append("%s: %r is not one of %r" % (path, value, schema["enum"]))
    if "minimum" in schema and is_type(value, "number") and value < schema["minimum"]:
        errors.append("%s: %r is below %r" % (path, value, schema["minimum"]))
    if isinstance(value, dict):
        properties = schema.get("properties", {})
        for key in schema.get("required", []):
            if key not in value:
                errors.append("%s: missing %s" % (path, key))
        for key, item in value.items():
            if key in properties:
                validate(item, properties[key], root, path + "." + key, errors)
            elif schema.get("additionalProperties", True) is False:
                errors.append("%s: unexpected %s" % (path, key))
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            validate(item, schema["items"], root, "%s[%d]" % (path, i), errors)


def main():
    if len(sys.argv) not in (3, 4):
        fail(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[2], "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        fail("report is not UTF-8: %s" % e)
    lines = [l for l in text.split("\n") if l != ""]
    if len(sys.argv) == 4 and len(lines) != int(sys.argv[3]):
        fail("expected %s report lines, found %d" % (sys.argv[3], len(lines)))
    library = None
    try:
        import jsonschema
        jsonschema.Draft202012Validator.check_schema(schema)
        library = jsonschema.Draft202012Validator(schema)
    except ImportError:
        pass
    for n, line in enumerate(lines, 1):
        try:
            value = json.loads(line, object_pairs_hook=strict_pairs, parse_constant=reject_constant)
        except ValueError as e:
            fail("line %d is not strict JSON: %s" % (n, e))
        errors = []
        validate(value, schema, schema, "$", errors)
        if library is not None:
            errors += ["%s (jsonschema)" % e.message for e in library.iter_errors(value)]
        if errors:
            fail("line %d:\n  %s" % (n, "\n  ".join(errors)))
    print("%d report lines valid%s" % (len(lines), " (also by jsonschema)" if library else ""))


if __name__ == "__main__":
    main()
