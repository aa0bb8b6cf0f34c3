#!/usr/bin/env python3
"""Checks the includes of src against the layering and the system headers each folder may reach.

    include_layering_test.py SRC_DIR

Folders from the top down: entry, host, services, config, shell, platform. A file may include
its own folder and the folders below it. Two folders stand apart:
  - src/programs: separate executables beside the program; they may use platform only;
  - src/shell/gtk/webext: a module loaded into the web view's own process that links nothing of
    ours; it may use the GTK backend's headers (the wire protocol it shares with it) only.
The desktop backends (src/shell/gtk, src/shell/memory) are chosen by what links them: no file
outside a backend includes its headers. config, host and services stay free of the desktop
toolkit, the web view, curl and OpenSSL, also through the headers they include: only the shell's
backends and platform's implementation files touch those.

The rules are tried first on a small tree of cases, so that a checker that flags nothing fails.
"""
import os
import re
import sys
import tempfile

LAYERS = ["platform", "shell", "config", "services", "host", "entry"]
BACKENDS = ["shell/gtk", "shell/memory"]
WEBEXT = "shell/gtk/webext"
TOOLKIT_FREE = ["config", "host", "services"]
TOOLKIT_HEADER = re.compile(
    r"^(gtk|gdk|gdk-pixbuf|gio|glib|gobject|gmodule|webkit2?|JavaScriptCore|jsc|libsoup"
    r"|libayatana-appindicator|libappindicator|curl|openssl)(/|[-.])")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".hpp.in")


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def unit_of(path):
    """The layering unit of a path relative to src, or None when it belongs to none."""
    if under(path, "programs"):
        return "programs"
    if under(path, WEBEXT):
        return "webext"
    top = path.split("/", 1)[0]
    return top if top in LAYERS and "/" in path else None


def backend_of(path):
    return next((b for b in BACKENDS if under(path, b)), None)


def layering_fault(source, target):
    """Why source (relative to src) may not include target, or None."""
    s, t = unit_of(source), unit_of(target)
    if s is None:
        return "src/%s is in no folder of the layering" % os.path.dirname(source)
    if s == "webext":
        return None if under(target, "shell/gtk") else "the web-process extension may include only the GTK backend's headers"
    if t is None:
        return "src/%s is in no folder of the layering" % os.path.dirname(target)
    if t == "webext":
        return "only the web-process extension includes its own files"
    if s == "programs":
        return None if t in ("programs", "platform") else "src/programs may include only platform"
    if t == "programs":
        return "only src/programs includes src/programs"
    if LAYERS.index(t) > LAYERS.index(s):
        return "%s is above %s (%s)" % (t, s, " → ".join(reversed(LAYERS)))
    backend = backend_of(target)
    if backend and backend_of(source) != backend:
        return "only %s includes %s: a backend is chosen by what links it" % (backend, backend)
    return None


class Tree:
    def __init__(self, src):
        self.src = src
        self.includes = {}  # path relative to src -> [(line, quoted?, name)]
        for folder, _, files in os.walk(src):
            for name in files:
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.relpath(os.path.join(folder, name), src)
                    self.includes[path] = self._read(path)

    def _read(self, path):
        found = []
        with open(os.path.join(self.src, path), encoding="utf-8") as file:
            for number, line in enumerate(file, 1):
                match = INCLUDE.match(line)
                if match:
                    found.append((number, match.group(1) == '"', match.group(2)))
        return found

    def resolve(self, source, name):
        """A quoted include as the compiler finds it: beside the file, then from src; a generated
        header by its template."""
        for candidate in (os.path.join(os.path.dirname(source), name), name):
            candidate = os.path.normpath(candidate)
            for path in (candidate, candidate + ".in"):
                if path in self.includes:
                    return path
        return None

    def toolkit_headers(self, path, chain=(), seen=None):
        """The forbidden system headers that path reaches, each with the chain that reaches it."""
        seen = set() if seen is None else seen
        if path in seen:
            return []
        seen.add(path)
        found = []
        for _, quoted, name in self.includes[path]:
            if not quoted:
                if TOOLKIT_HEADER.match(name):
                    found.append((name, chain))
                continue
            target = self.resolve(path, name)
            if target:
                found += self.toolkit_headers(target, chain + (target,), seen)
        return found

    def faults(self):
        faults = []
        for path in sorted(self.includes):
            for number, quoted, name in self.includes[path]:
                if not quoted:
                    continue
                target = self.resolve(path, name)
                if target is None:
                    faults.append('src/%s:%d: "%s" is no file under src' % (path, number, name))
                    continue
                why = layering_fault(path, target)
                if why:
                    faults.append('src/%s:%d: includes "%s": %s' % (path, number, name, why))
            if unit_of(path) in TOOLKIT_FREE:
                for header, chain in self.toolkit_headers(path):
                    through = " through " + " → ".join(chain) if chain else ""
                    faults.append("src/%s: reaches <%s>%s: %s stays free of GTK, GLib, WebKit, curl and OpenSSL"
                                  % (path, header, through, unit_of(path)))
        return faults


# (file, its include, whether the checker must flag it)
CASES = [
    ("host/a.cpp", '"services/b.hpp"', False),
    ("services/a.cpp", '"host/b.hpp"', True),
    ("config/a.cpp", '"shell/acl/b.hpp"', False),
    ("shell/a.hpp", '"config/b.hpp"', True),
    ("platform/a.cpp", '"shell/b.hpp"', True),
    ("entry/a.cpp", '"host/b.hpp"', False),
    ("host/a.cpp", '"shell/gtk/b.hpp"', True),
    ("shell/a.cpp", '"shell/memory/b.hpp"', True),
    ("shell/gtk/a.cpp", '"shell/gtk/b.hpp"', False),
    ("shell/gtk/webext/a.cpp", '"shell/gtk/b.hpp"', False),
    ("shell/gtk/webext/a.cpp", '"platform/b.hpp"', True),
    ("shell/gtk/a.cpp", '"shell/gtk/webext/b.hpp"', True),
    ("programs/tool/a.cpp", '"platform/b.hpp"', False),
    ("programs/tool/a.cpp", '"host/b.hpp"', True),
    ("host/a.cpp", '"programs/tool/b.hpp"', True),
    ("tools/a.cpp", '"platform/b.hpp"', True),
    ("services/a.cpp", '"missing/b.hpp"', True),
    ("config/a.cpp", '"config/generated.hpp"', False),
    ("services/a.cpp", "<curl/curl.h>", True),
    ("config/a.hpp", "<glib-object.h>", True),
    ("host/a.cpp", "<openssl/evp.h>", True),
    ("host/a.cpp", "<nlohmann/json.hpp>", False),
    ("platform/a.cpp", "<curl/curl.h>", False),
    ("shell/gtk/a.cpp", "<webkit2/webkit2.h>", False),
    # Through a header that is itself allowed: platform/gtk_wrap.hpp includes <gtk/gtk.h>.
    ("services/a.cpp", '"platform/gtk_wrap.hpp"', True),
    ("shell/a.cpp", '"platform/gtk_wrap.hpp"', False),
]


def check_rules():
    """Each case alone in a tree of its own; returns the cases the checker got wrong."""
    wrong = []
    for source, include, flagged in CASES:
        with tempfile.TemporaryDirectory() as src:
            files = {source: "#include %s\n" % include, "config/generated.hpp.in": "",
                     "platform/gtk_wrap.hpp": "#include <gtk/gtk.h>\n"}
            if include.startswith('"') and not re.search("missing|generated", include):
                files.setdefault(include.strip('"'), "")
            for path, text in files.items():
                os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(src, path), "w", encoding="utf-8") as file:
                    file.write(text)
            faults = [f for f in Tree(src).faults() if f.startswith("src/" + source)]
            if bool(faults) != flagged:
                wrong.append("%s including %s: %s" % (source, include, faults or "not flagged"))
    return wrong


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    wrong = check_rules()
    for case in wrong:
        print("checker fault:", case)
    faults = Tree(sys.argv[1]).faults()
    for fault in faults:
        print(fault)
    print("%d include(s) out of place" % len(faults))
    return 1 if wrong or faults else 0


if __name__ == "__main__":
    sys.exit(main())
