#!/usr/bin/python3
"""The manifest and version information of built updates, read back by an
independent PE reader (Debian's python3-pefile) and compared with the
project files they were built from.

Usage: check-identity.py ZORVAT IMAGE...
For each image (the 32-bit product and its x86-64 test build) and each
project below, builds an update with `zorvat build --image IMAGE` and checks:
  - the manifest: the execution level the project's elevation names, no UI
    access, trustInfo in the asm.v2 namespace declared once on itself, the
    five supportedOS entries of Vista to 11 in their own namespace; with
    the modern look (the default), one dependency on the common controls
    version 6 for the image's own processor (x86 or amd64, never "*") and
    dpiAware true in an asm.v3 application element that declares that
    namespace once; with modern_look = false, neither;
  - the version information: ProductName, CompanyName, FileDescription,
    FileVersion and ProductVersion from the project, the string table and
    translation of the project's code page, the fixed version numbers;
  - that `zorvat inspect` names the look;
  - the PE checksum of the whole update, and that the image's headers and
    sections are where the image had them (only the checksum and the two
    resources' bytes and sizes differ).
"""
import os
import subprocess
import sys
import tempfile
import tomllib
import xml.etree.ElementTree as ET

import pefile

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V2 = "urn:schemas-microsoft-com:asm.v2"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
WINDOWS_SETTINGS = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
MACHINE_ARCHITECTURE = {0x14C: "x86", 0x8664: "amd64"}
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
LEVELS = {"administrator": "requireAdministrator", "highest": "highestAvailable", "user": "asInvoker"}

PROJECTS = {
    "defaults": 'title = "Plain"\n',
    "everything": (
        'title = "Łódź Kalkulator"\n'
        'company = "Żółw Software sp. z o.o."\n'
        'version = "4.2.1 beta"\n'
        'elevation = "highest"\n'
        "code_page = 1250\n"
    ),
    "user": 'title = "Tool"\nversion = "7.0.3.12"\nelevation = "user"\ncompany = "Vendor"\n',
    "classic": 'title = "Classic"\nmodern_look = false\n',
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def resource(pe, kind):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == kind:
            data = entry.directory.entries[0].directory.entries[0].data.struct
            return pe.get_data(data.OffsetToData, data.Size)
    return None


def check_manifest(name, pe, project):
    text = resource(pe, 24)
    check(text is not None, f"{name}: no manifest")
    if text is None:
        return
    root = ET.fromstring(text)
    check(root.tag == f"{{{ASM_V1}}}assembly", f"{name}: the manifest's root is {root.tag}")
    levels = root.findall(f"{{{ASM_V2}}}trustInfo/{{{ASM_V2}}}security/{{{ASM_V2}}}requestedPrivileges/"
                          f"{{{ASM_V2}}}requestedExecutionLevel")
    check(len(levels) == 1, f"{name}: {len(levels)} requestedExecutionLevel elements in the asm.v2 trustInfo")
    if levels:
        want = LEVELS[project.get("elevation", "administrator")]
        check(levels[0].get("level") == want, f"{name}: level {levels[0].get('level')}, want {want}")
        check(levels[0].get("uiAccess") == "false", f"{name}: uiAccess {levels[0].get('uiAccess')}")
    # XP SP2 restarts on an element that declares its namespace twice.
    raw = text.decode("utf-8")
    trust = raw[raw.index("<trustInfo"):raw.index(">", raw.index("<trustInfo"))]
    check(trust.count("xmlns") == 1 and ASM_V2 in trust, f"{name}: trustInfo declares {trust}")
    ids = {os.get("Id") for os in root.findall(f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/"
                                               f"{{{COMPATIBILITY}}}supportedOS")}
    check(ids == SUPPORTED_OS, f"{name}: supportedOS {sorted(ids)}")
    dependencies = root.findall(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")
    aware = root.findall(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/{{{WINDOWS_SETTINGS}}}dpiAware")
    if project.get("modern_look", True):
        want = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                "processorArchitecture": MACHINE_ARCHITECTURE[pe.FILE_HEADER.Machine],
                "publicKeyToken": "6595b64144ccf1df", "language": "*"}
        check([dict(d.attrib) for d in dependencies] == [want],
              f"{name}: dependencies {[d.attrib for d in dependencies]}, want {want}")
        check([a.text for a in aware] == ["true"], f"{name}: dpiAware {[a.text for a in aware]}")
        check(raw.count(ASM_V3) == 1, f"{name}: the asm.v3 namespace is declared {raw.count(ASM_V3)} times")
    else:
        check(not dependencies and "Common-Controls" not in raw, f"{name}: the classic manifest depends on something")
        check(not aware and ASM_V3 not in raw, f"{name}: the classic manifest is DPI-aware")
    identity = root.find(f"{{{ASM_V1}}}assemblyIdentity")
    check(identity is not None and identity.get("type") == "win32" and identity.get("name"),
          f"{name}: the assembly identity lacks type or name")


def version_numbers(text):
    numbers = [int(n) for n in text.split(" ")[0].split(".")] if text else []
    return (numbers + [0, 0, 0, 0])[:4]


def check_version(name, pe, project):
    check(hasattr(pe, "VS_FIXEDFILEINFO"), f"{name}: no version information")
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return
    page = project.get("code_page", 1252)
    title, company, version = project["title"], project.get("company"), project.get("version", "")
    want = {"ProductName": title,
            "FileDescription": f"Update of {title}" + (f" to version {version}" if version else "")}
    if company:
        want["CompanyName"] = company
    if version:
        want["FileVersion"] = want["ProductVersion"] = version
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables = info.StringTable
        if info.Key == b"VarFileInfo":
            translations = [var.entry for var in info.Var]
    check(len(tables) == 1, f"{name}: {len(tables)} string tables")
    if tables:
        key = tables[0].LangID.decode()
        check(key == f"0000{page:04X}", f"{name}: string table {key} for code page {page}")
        got = {k.decode(): v.decode("utf-8") for k, v in tables[0].entries.items()}
        check(got == want, f"{name}: strings {got}, want {want}")
        for value in got.values():
            try:
                value.encode(f"cp{page}")
            except UnicodeEncodeError:
                failures.append(f"{name}: {value!r} cannot be written in code page {page}")
    check(translations == [{b"Translation": f"0x0000 0x{page:04x}"}], f"{name}: translation {translations}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    n = version_numbers(version)
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (n[0] << 16 | n[1], n[2] << 16 | n[3]),
          f"{name}: file version {fixed.FileVersionMS:#x}.{fixed.FileVersionLS:#x}, want {n}")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (fixed.FileVersionMS, fixed.FileVersionLS),
          f"{name}: product version differs from the file version")


def check_layout(name, image_path, update_path):
    image = pefile.PE(image_path)
    update = pefile.PE(update_path)
    check(update.verify_checksum(), f"{name}: the checksum {update.OPTIONAL_HEADER.CheckSum:#x} is not the file's")
    check(update.OPTIONAL_HEADER.SizeOfImage == image.OPTIONAL_HEADER.SizeOfImage, f"{name}: SizeOfImage moved")
    check([(s.Name, s.VirtualAddress, s.PointerToRawData, s.SizeOfRawData) for s in update.sections] ==
          [(s.Name, s.VirtualAddress, s.PointerToRawData, s.SizeOfRawData) for s in image.sections],
          f"{name}: sections moved")
    image_bytes = open(image_path, "rb").read()
    update_bytes = open(update_path, "rb").read()
    check(update_bytes[len(image_bytes):65536] == bytes(65536 - len(image_bytes)), f"{name}: the padding is not zero")
    rsrc = next(s for s in image.sections if s.Name.rstrip(b"\0") == b".rsrc")
    checksum = image.OPTIONAL_HEADER.get_file_offset() + 64
    # Outside the resource section, only the checksum field differs.
    for start, end in ((0, checksum), (checksum + 4, rsrc.PointerToRawData),
                       (rsrc.PointerToRawData + rsrc.SizeOfRawData, len(image_bytes))):
        check(update_bytes[start:end] == image_bytes[start:end], f"{name}: bytes {start}-{end} of the image changed")


def main():
    zorvat, images = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as work:
        for folder, text in (("old", "version 1\n"), ("new", "version 2\n")):
            os.makedirs(os.path.join(work, folder))
            with open(os.path.join(work, folder, "a.txt"), "w") as f:
                f.write(text)
        for image in images:
            raw = pefile.PE(image)
            check(resource(raw, 24) is not None and resource(raw, 16) is not None,
                  f"{image}: no room for the manifest or the version information")
            for label, lines in PROJECTS.items():
                name = f"{os.path.basename(image)}, project {label}"
                project_file = os.path.join(work, f"{label}.toml")
                with open(project_file, "w", encoding="utf-8") as f:
                    f.write(lines + 'new = "new"\nold = ["old"]\noutput = "update.exe"\n')
                with open(project_file, "rb") as f:
                    project = tomllib.load(f)
                built = subprocess.run([zorvat, "build", project_file, "--image", image],
                                       capture_output=True, text=True)
                if built.returncode != 0:
                    failures.append(f"{name}: zorvat build failed: {built.stdout}{built.stderr}")
                    continue
                update = os.path.join(work, "update.exe")
                listing = subprocess.run([zorvat, "inspect", update], capture_output=True, text=True).stdout
                look = "modern look" if project.get("modern_look", True) else "classic look"
                check(f", {look}" in next((line for line in listing.splitlines() if line.startswith("manifest:")), ""),
                      f"{name}: zorvat inspect does not say {look}")
                pe = pefile.PE(update)
                check_manifest(name, pe, project)
                check_version(name, pe, project)
                check_layout(name, image, update)
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("the manifest and version information of every update match their project files")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
