#!/usr/bin/env bash
# Private keys through the velk2 tool: keys encrypted under a passphrase file
# and every command that signs with one, DSA sizes, the SHA-1 warning, and
# chain files kept leaf first by `cert issue`.
source "$(dirname "$0")/cli_common.sh" "$1"

lacks() {  # description, file, extended regex that must not match
  if grep -qE -- "$3" "$2"; then fail "$1: /$3/ in $2"; cat "$2"; fi
}

printf 'root passphrase\nthe second line is not read\n' >pw
printf 'not the passphrase\n' >wrong
chmod 600 pw wrong
: >empty
mkfifo fifo

# ---- key new: encrypted keys ----
check "encrypted key" 0 "$velk2" key new --type rsa --out root --passphrase-file pw
lacks "no warning for a private passphrase file" err.txt 'warning'
# A passphrase file others may read is theirs too: said, though it works.
cp pw shared-pw
chmod 644 shared-pw
check "shared passphrase file" 0 "$velk2" key show root.pem --passphrase-file shared-pw
has "shared warned" err.txt '^velk2 key show: warning: the passphrase file shared-pw may be read by others \(mode 0644\): chmod 600 it$'
has "encrypted pem" root.pem '^-----BEGIN ENCRYPTED PRIVATE KEY-----$'
lacks "no plain key" root.pem 'BEGIN (RSA )?PRIVATE KEY'
[ "$(stat -c %a root.pem)" = 600 ] || fail "encrypted root.pem mode $(stat -c %a root.pem)"
check "plain keys" 0 "$velk2" key new --type rsa --out vendor
check "build key" 0 "$velk2" key new --type rsa --out build
has "plain pem" vendor.pem '^-----BEGIN PRIVATE KEY-----$'
for f in empty fifo missing; do
  check "key new --passphrase-file $f" 2 "$velk2" key new --type rsa --out refused --passphrase-file $f
  [ ! -e refused.pem ] && [ ! -e refused.pub ] || fail "key new wrote a key with passphrase file $f"
done
has "missing passphrase file" err.txt 'cannot read the passphrase file missing: No such file or directory'
check "--encrypt without a terminal" 2 "$velk2" key new --type rsa --out refused --encrypt </dev/null
has "encrypt needs a terminal" err.txt 'give --passphrase-file'
[ ! -e refused.pem ] || fail "--encrypt without a terminal wrote a key"

# --encrypt asks twice on a terminal, echo off: a pseudo-terminal stands in.
typist='
import os, pty, sys, termios, time
first, second, argv = sys.argv[1], sys.argv[2], sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(argv[0], argv)
seen, echoed = b"", False
def read_until(text):
    global seen
    deadline = time.time() + 30
    while text is None or text not in seen:
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            chunk = b""
        if not chunk or time.time() > deadline:
            return text is None
        seen += chunk
    return True
for prompt, typed in ((b"passphrase: ", first), (b"again: ", second)):
    if not read_until(prompt):
        break
    echoed |= bool(termios.tcgetattr(fd)[3] & termios.ECHO)
    os.write(fd, typed.encode() + b"\n")
read_until(None)
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors="replace") + ("\nECHO WAS ON\n" if echoed else ""))
sys.exit(os.waitstatus_to_exitcode(status))
'
check "--encrypt on a terminal" 0 python3 -c "$typist" 'typed secret' 'typed secret' \
  "$velk2" key new --type rsa --out typed --encrypt
has "asked again" out.txt 'the passphrase again: '
lacks "passphrase not echoed" out.txt 'typed secret|ECHO WAS ON'
has "typed key encrypted" typed.pem '^-----BEGIN ENCRYPTED PRIVATE KEY-----$'
printf 'typed secret\n' >typed-pw
check "typed passphrase opens it" 0 "$velk2" key show typed.pem --passphrase-file typed-pw
check "--encrypt mistyped" 2 python3 -c "$typist" 'typed secret' 'typed secreT' \
  "$velk2" key new --type rsa --out mistyped --encrypt
has "mistyped" out.txt 'the two passphrases differ'
check "--encrypt empty" 2 python3 -c "$typist" '' '' "$velk2" key new --type rsa --out untyped --encrypt
has "untyped" out.txt 'an empty passphrase protects nothing'
[ ! -e mistyped.pem ] && [ ! -e untyped.pem ] || fail "a refused --encrypt wrote a key"

# ---- key show: the public half of an encrypted key ----
check "show pub" 0 "$velk2" key show root.pub
pub_fp=$(grep sha256 out.txt)
check "show encrypted pem" 0 "$velk2" key show root.pem --passphrase-file pw
[ "$(grep sha256 out.txt)" = "$pub_fp" ] || fail "encrypted pem and pub fingerprints differ"
check "show without passphrase" 2 "$velk2" key show root.pem
has "show says encrypted" err.txt 'the key root.pem is encrypted: give --passphrase-file'
check "show wrong passphrase" 2 "$velk2" key show root.pem --passphrase-file wrong
has "show wrong" err.txt 'wrong passphrase for root.pem'
check "show plain with a passphrase" 0 "$velk2" key show vendor.pem --passphrase-file pw

# ---- every command that signs takes --passphrase-file ----
mkdir -p store/acl pkg/bin
echo hi >pkg/bin/hi
check "acl" 0 "$velk2" acl add --subject root.pub --tag '(pkg)' --propagate --out store/acl/root.acl
check "acl lists" 0 "$velk2" acl add --subject root.pub --tag '(revoke pkg)' --out store/acl/revoke.acl
# The public half of an encrypted key is encrypted too: where a public key is asked for, say so.
check "acl subject encrypted" 2 "$velk2" acl add --subject root.pem --tag '(pkg)' --out store/acl/pem.acl
has "acl says encrypted" err.txt '^velk2 acl add: the key root.pem is encrypted, its public half with it: give its .pub file$'
[ ! -e store/acl/pem.acl ] || fail "a refused acl add wrote an entry"
check "authorize key encrypted" 2 "$velk2" authorize --acl-dir store/acl --certs /dev/null --key root.pem --tag '(pkg)'
has "authorize says encrypted" err.txt 'the key root.pem is encrypted, its public half with it'
check "acl subject plain pem" 0 "$velk2" acl add --subject vendor.pem --tag '(pkg)' --out vendor-pem.acl
cat vendor.pem build.pem >two.pem
check "acl subject of two keys" 2 "$velk2" acl add --subject two.pem --tag '(pkg)' --out two.acl
has "two keys named" err.txt 'the key file two.pem holds more than one private key'
issue_vendor=(cert issue --issuer root.pem --subject vendor.pub --tag '(pkg)' --propagate --out chain.cert)
check "issue without passphrase" 2 "$velk2" "${issue_vendor[@]}"
has "issue says encrypted" err.txt '^velk2 cert issue: the key root.pem is encrypted: give --passphrase-file$'
lacks "not a key type" err.txt 'PRIVATE_KEY_TYPE|key type'
check "issue wrong passphrase" 2 "$velk2" "${issue_vendor[@]}" --passphrase-file wrong
has "issue wrong" err.txt '^velk2 cert issue: wrong passphrase for root.pem$'
[ ! -e chain.cert ] || fail "a refused issue made chain.cert"
crl=(crl issue --issuer root.pem --tag '(revoke pkg)' --not-before 2026-01-01 --not-after 2036-01-01 --out a.crl)
check "crl without passphrase" 2 "$velk2" "${crl[@]}"
has "crl says encrypted" err.txt 'the key root.pem is encrypted: give --passphrase-file'
check "crl wrong passphrase" 2 "$velk2" "${crl[@]}" --passphrase-file wrong
has "crl wrong" err.txt 'wrong passphrase for root.pem'
[ ! -e a.crl ] || fail "a refused crl issue wrote a.crl"
check "crl" 0 "$velk2" "${crl[@]}" --passphrase-file pw

# ---- chain files stay leaf first ----
# Root first, the natural order of issuing, until the leaf would follow its issuer's grant.
check "vendor cert" 0 "$velk2" "${issue_vendor[@]}" --passphrase-file pw
cp chain.cert vendor-only.cert
check "leaf appended after its issuer's grant" 2 "$velk2" cert issue --issuer vendor.pem --subject build.pub \
  --tag '(pkg install)' --out chain.cert
has "names --prepend" err.txt 'use --prepend to put this certificate first, or issue the leaf certificate first'
cmp -s chain.cert vendor-only.cert || fail "a refused append changed chain.cert"
check "leaf prepended" 0 "$velk2" cert issue --issuer vendor.pem --subject build.pub --tag '(pkg install)' \
  --out chain.cert --prepend
check "build key" 0 "$velk2" key show build.pub
build_fp=$(sed -n 's/^sha256: //p' out.txt)
check "vendor key" 0 "$velk2" key show vendor.pub
vendor_fp=$(sed -n 's/^sha256: //p' out.txt)
check "show order" 0 "$velk2" cert show chain.cert
[ "$(grep '^  subject:' out.txt | tr '\n' ' ')" = "  subject: rsa key $build_fp   subject: rsa key $vendor_fp " ] ||
  fail "chain.cert is not leaf first"
cp chain.cert before.cert
check "grant prepended before its grantee" 2 "$velk2" "${issue_vendor[@]}" --passphrase-file pw --prepend
has "names the append" err.txt 'issue it without --prepend'
cmp -s chain.cert before.cert || fail "a refused prepend changed chain.cert"
check "sign with the prepended chain" 0 "$velk2" manifest sign pkg --key build.pem --chain chain.cert \
  --tag '(pkg install)' --out pkg/manifest
check "verify" 0 "$velk2" verify pkg --store store --tag '(pkg install)'
check "cert verify" 0 "$velk2" cert verify chain.cert --store store --tag '(pkg install)'
# Leaf first from the start: appending the grants above it is the order.
check "leaf first" 0 "$velk2" cert issue --issuer vendor.pem --subject build.pub --tag '(pkg install)' \
  --out leaf-first.cert
check "grant appended" 0 "$velk2" "${issue_vendor[@]/chain.cert/leaf-first.cert}" --passphrase-file pw
check "sign with the appended chain" 0 "$velk2" manifest sign pkg --key build.pem --chain leaf-first.cert \
  --tag '(pkg install)' --out pkg/manifest
# A key's certificate to itself, and certificates that do not chain, go anywhere.
for i in 1 2; do
  check "self-issued $i" 0 "$velk2" cert issue --issuer vendor.pem --subject vendor.pub --tag '(x)' --out self.cert
done
check "unrelated after self" 0 "$velk2" cert issue --issuer build.pem --subject root.pub --tag '(x)' --out self.cert

# ---- manifest sign with an encrypted key ----
check "root's own chain" 0 "$velk2" cert issue --issuer root.pem --passphrase-file pw --subject root.pub \
  --tag '(pkg install)' --out root.cert
sign=(manifest sign pkg --key root.pem --chain root.cert --tag '(pkg install)' --out pkg/manifest)
cp pkg/manifest manifest.before
check "sign without passphrase" 2 "$velk2" "${sign[@]}"
has "sign says encrypted" err.txt '^velk2 manifest sign: the key root.pem is encrypted: give --passphrase-file$'
check "sign wrong passphrase" 2 "$velk2" "${sign[@]}" --passphrase-file wrong
has "sign wrong" err.txt '^velk2 manifest sign: wrong passphrase for root.pem$'
cmp -s pkg/manifest manifest.before || fail "a refused signing changed the manifest"
check "sign with passphrase" 0 "$velk2" "${sign[@]}" --passphrase-file pw
lacks "rsa signs without a SHA-1 warning" err.txt 'SHA-1'
check "verify root-signed" 0 "$velk2" verify pkg --store store --tag '(pkg install)'

# ---- DSA sizes and SHA-1 ----
check "dsa default" 0 "$velk2" key new --type dsa --out dsa
check "dsa size" 0 "$velk2" key show dsa.pub
has "dsa 2048 by default" out.txt '^bits: 2048$'
lacks "no warning for 2048" err.txt 'warning'
check "dsa 1024" 0 "$velk2" key new --type dsa --bits 1024 --out dsa1024 --passphrase-file pw
has "1024 warned" err.txt '^velk2 key new: warning: a 1024-bit DSA key is weak; '
check "dsa 1024 size" 0 "$velk2" key show dsa1024.pem --passphrase-file pw
has "dsa 1024 bits" out.txt '^bits: 1024$'
for bits in 3072 2k; do
  check "dsa --bits $bits" 2 "$velk2" key new --type dsa --bits $bits --out dsa-bad
done
[ ! -e dsa-bad.pem ] || fail "a refused size wrote a key"
check "dsa issues" 0 "$velk2" cert issue --issuer dsa1024.pem --passphrase-file pw --subject dsa.pub \
  --tag '(x)' --out dsa.cert
has "dsa warns of SHA-1" err.txt '^velk2 cert issue: warning: SHA-1 signatures are weak'
check "rsa sha1" 0 "$velk2" cert issue --issuer vendor.pem --subject dsa.pub --tag '(x)' --hash sha1 \
  --out sha1.cert
has "sha1 warned" err.txt '^velk2 cert issue: warning: SHA-1 signatures are weak'
check "rsa sha256" 0 "$velk2" cert issue --issuer vendor.pem --subject dsa.pub --tag '(x)' --out sha256.cert
lacks "sha256 not warned" err.txt 'SHA-1'
check "dsa list" 0 "$velk2" crl issue --issuer dsa.pem --tag '(revoke x)' --not-before 2026-01-01 \
  --not-after 2036-01-01 --out dsa.crl
has "dsa list warns" err.txt '^velk2 crl issue: warning: SHA-1 signatures are weak'

[ -z "$(ls | grep tmp-)" ] || fail "temporary files left"
echo "cli keys test: $failures failures"
[ "$failures" -eq 0 ]
