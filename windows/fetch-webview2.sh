#!/usr/bin/env bash
# Fetches the WebView2 SDK (NuGet package Microsoft.Web.WebView2, pinned
# below) with the dotnet client and leaves its headers and the x64 loader in
# DEST: DEST/include/WebView2.h, DEST/include/WebView2EnvironmentOptions.h and
# DEST/x64/WebView2Loader.dll. The package file is checked against the pinned
# SHA-512 before anything is taken from it.
# Works on a clean machine as root without standard input: the dotnet client
# keeps its home, caches and package folder inside DEST.
# Usage: windows/fetch-webview2.sh DEST
set -euo pipefail
dest=$(realpath -m "$1")
version=1.0.2903.40
sha512=a432d2ae9ca66b7c723865e5c37028c32ed771e05d7896ee919cca2d574f085bf27e79fc3eb08bca5327e9ce39ea36b44dc38e6a5f0875009538d0d153638693

work=$dest/restore
mkdir -p "$work/home"
export HOME=$work/home DOTNET_CLI_HOME=$work/home NUGET_HTTP_CACHE_PATH=$work/http-cache
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
export DOTNET_GENERATE_ASPNET_CERTIFICATE=0 DOTNET_ADD_GLOBAL_TOOLS_TO_PATH=0
# A project that only downloads the package: nothing is built from it.
cat >"$work/fetch.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" />
  </ItemGroup>
</Project>
PROJECT
dotnet restore "$work/fetch.csproj" --packages "$work/packages" --nologo -v quiet </dev/null

package=$work/packages/microsoft.web.webview2/$version
nupkg=$package/microsoft.web.webview2.$version.nupkg
actual=$(sha512sum "$nupkg" | cut -d' ' -f1)
if [ "$actual" != "$sha512" ]; then
  echo "fetch-webview2: $nupkg has SHA-512 $actual, expected $sha512" >&2
  exit 1
fi
# Taken from the checked package file itself, not from the client's unpacked copy.
python3 - "$nupkg" "$dest" <<'PY'
import sys, zipfile, pathlib
nupkg, dest = sys.argv[1], pathlib.Path(sys.argv[2])
wanted = {"build/native/include/WebView2.h": "include/WebView2.h",
          "build/native/include/WebView2EnvironmentOptions.h": "include/WebView2EnvironmentOptions.h",
          "build/native/x64/WebView2Loader.dll": "x64/WebView2Loader.dll"}
with zipfile.ZipFile(nupkg) as package:
    for name, target in wanted.items():
        out = dest / target
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(package.read(name))
PY
echo "$version" >"$dest/version"
# The client's copy of the whole package (every architecture) is not needed.
rm -rf "$work"
echo "WebView2 SDK $version in $dest"
