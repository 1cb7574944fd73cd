#!/usr/bin/env python3
# Writes the fuzzer's seed blobs: valid states, partial and odd trees, and broken headers.
# The committed corpus is this script's output; run it again after changing a seed.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus")

DECL = '<?xml version="1.0" encoding="UTF-8"?> '
DEFAULTS = [("leftFeedback", "0.0"), ("leftFine", "0.0"), ("leftLength", "1300.0"), ("leftPitch", "0.0"),
            ("mix", "100.0"), ("rightFeedback", "0.0"), ("rightFine", "0.0"), ("rightLength", "1400.0"),
            ("rightPitch", "0.0")]


def params(pairs):
    return "".join('<PARAM id="%s" value="%s"/>' % p for p in pairs)


def blob_bytes(data, length=None):
    n = len(data) if length is None else length
    return struct.pack("<Ii", 0x21324356, n) + data + b"\0"


def blob(text, length=None):
    return blob_bytes(text.encode("utf-8"), length)


default_text = DECL + "<PARAMETERS>" + params(DEFAULTS) + "</PARAMETERS>"
edited = [("leftFeedback", "44.4"), ("leftFine", "-33.0"), ("leftLength", "250.0"), ("leftPitch", "-1200.0"),
          ("mix", "37.5"), ("rightFeedback", "95.0"), ("rightFine", "12.0"), ("rightLength", "7.0"),
          ("rightPitch", "700.0")]
hostile = [("leftFeedback", "95.05"), ("leftFine", "-0.5"), ("leftLength", "0.4"), ("leftPitch", "150.4"),
           ("mix", "nan"), ("rightFeedback", "1e999"), ("rightFine", "abc"), ("rightLength", "-1e999"),
           ("rightPitch", "5000")]

seeds = {
    "valid-default": blob(default_text),
    "valid-edited": blob(DECL + "<PARAMETERS>" + params(edited) + "</PARAMETERS>"),
    "valid-out-of-range-and-off-step": blob(DECL + "<PARAMETERS>" + params(hostile) + "</PARAMETERS>"),
    "valid-with-host-private-data-after": blob(default_text) + b"JUCEPrivateData\0\x01\x00\x00\x00",
    "partial-mix-only": blob("<PARAMETERS><PARAM id=\"mix\" value=\"50\"/></PARAMETERS>"),
    "partial-no-value": blob("<PARAMETERS><PARAM id=\"leftLength\"/><PARAM id=\"mix\" value=\"\"/></PARAMETERS>"),
    "odd-root-and-extras": blob('<SETTINGS version="2"><PARAM id="rightFine" value="-7" colour="red"/>'
                                '<GHOST id="ghost" value="3"/><PARAM value="12"/><NOTE>text &amp; more</NOTE></SETTINGS>'),
    "odd-duplicates-and-nesting": blob('<PARAMETERS><PARAM id="mix" value="10"><PARAM id="mix" value="90"/></PARAM>'
                                       '<PARAM id="mix" value="20"/><X id="leftPitch" value="-2400"/></PARAMETERS>'),
    "odd-escapes-cdata-comments": blob('<?xml version="1.0"?><!-- saved --><PARAMETERS><![CDATA[ <PARAM id="mix"/> ]]>'
                                       '<PARAM id="mi&#x78;" value="&#x34;2.5"/><PARAM id="leftFine" value=" 12 "/>'
                                       '</PARAMETERS>'),
    "odd-doctype-entity": blob('<!DOCTYPE PARAMETERS [<!ENTITY v "66.6">]><PARAMETERS>'
                               '<PARAM id="leftFeedback" value="&v;"/></PARAMETERS>'),
    "odd-utf8-names": blob('<PARAMETERS><PARAM id="mix\u00e9" value="1"/><PARAM id="leftLength" value="\u0661\u0662"/>'
                           '</PARAMETERS>'),
    "broken-cut-in-an-element": blob(default_text)[:8 + 150],
    "broken-length-zero": blob(default_text, 0),
    "broken-length-negative": blob(default_text, -1),
    "broken-length-beyond-the-data": blob(default_text, 1 << 30),
    "broken-magic": b"VC3!" + blob(default_text)[4:],
    "broken-eight-bytes": blob(default_text)[:8],
    "broken-empty-text": blob(""),
    "broken-not-xml": blob("mix=50"),
    "broken-unclosed-root": blob("<PARAMETERS><PARAM id=\"mix\" value=\"50\"/>"),
}

# Text that is not UTF-8: a lead byte announcing more bytes than there are, at the end of the text.
seeds["broken-not-utf8-in-content"] = blob_bytes(b'<PARAMETERS><PARAM id="mix" value="50"/>\xff')
seeds["broken-not-utf8-in-attribute"] = blob_bytes(b'<PARAMETERS><PARAM id="mix" value="\xff')
# An overlong form: not UTF-8, though it decodes to "r".
seeds["broken-overlong-utf8-in-a-name"] = blob_bytes(b'<PARAMETERS><\xc1\xb2 id="mix" value=""/></PARAMETERS>')
# A character reference cut off by the end of the text.
seeds["broken-reference-at-the-end"] = blob_bytes(b'<PARAMETERS>&#x')
# Attribute names must be unique within an element.
seeds["broken-duplicate-attribute"] = blob('<PARAMETERS><PARAM id="leftFeedback" value="4" value=""/></PARAMETERS>')

os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
print("%d seeds in %s" % (len(seeds), out))
