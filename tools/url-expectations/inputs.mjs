// Inputs of the URL parser's conformance table, grouped by the part of the
// parser they exercise. `base` is optional. `expect` (with `note`) marks a
// case where the current URL Standard differs from Node.js 20: the value the
// standard gives, as a partial override of Node's fields, or 'failure'.
const list = [];
const add = (input, base, extra = {}) => list.push({ input, base, ...extra });
const group = (base, inputs) => inputs.forEach((input) => add(input, base));

// The standard's own examples.
group(undefined, [
  'https:example.org', 'https://////example.com///', 'https://example.com/././foo',
  'file:///C|/demo', 'file://localhost/', 'file://loc%61lhost/',
  'https://user:password@example.org/', 'https://example.org/foo bar',
  'https://EXAMPLE.com/../x', 'https://ex ample.org/', 'example', 'https://example.com:demo',
  'http://[www.example.com]/', 'https://example.org//', 'https://example.com/[]?[]#[]',
  'https://example/%?%#%', 'https://example/%25?%25#%25', 'https://example.com/',
  'https://localhost:8000/search?q=text#hello', 'urn:isbn:9780307476463',
  'file:///ada/Analytical%20Engine/README.md', 'web+demo:/.//not-a-host/',
  'web+demo:/path/..//not-a-host/', 'blob:https://whatwg.org/d0360e2f-caee-469f-9a2f-87d5b0456f6f',
]);
add('hello:world', 'https://example.com/');
add('https:example.org', 'https://example.com/');
add('\\example\\..\\demo/.\\', 'https://example.com/');
add('example', 'https://example.com/demo');
add('..', 'file:///C:/demo');

// Input clean-up: C0 control or space at the ends, tab and newline anywhere.
group(undefined, [
  '  http://example.com/  ', '\u0000\u001f http://example.com/ \u0001\u001f',
  'h\tt\nt\rp://ex\tam\nple.com/p\ta\nt\rh?q\tu\ne#f\tr\na', '\t\n\r http://h/\t\n\r ',
  'http://h/a\u0000b', 'http://h/ \u0001 /', '', ' ', '\u0000',
]);

// Scheme start, scheme and no scheme.
group(undefined, [
  'HTTPS://Example.COM', 'HtTp://h/', 'a+b-c.d:x', 'A1+-.:x', '1http://x/', '+http://x/',
  'http:', 'http:/', 'http://', 'foo:', 'foo:/', 'foo://', 'foo:///', 'http:/example.com/',
  'http:example.com/', 'http:\\\\example.com\\x', 'ws:h', 'wss://h', 'ftp://h/f', 'x:',
  'h ttp://h/', 'ht%74p://h/', 'http//h/', ':', '://h/', 'http:://h/',
]);
group('https://example.com/dir/file', [
  '1http://x/', 'http:x', 'https:x', 'https:/x', 'https://x', 'https:\\\\x', 'ftp:x', 'foo:x',
  'HTTPS:x', ':x', '#', '?', '',
]);

// Relative references (the examples of RFC 3986 and more).
group('http://a/b/c/d;p?q', [
  'g:h', 'g', './g', 'g/', '/g', '//g', '?y', 'g?y', '#s', 'g#s', 'g?y#s', ';x', 'g;x',
  'g;x?y#s', '', '.', './', '..', '../', '../g', '../..', '../../', '../../g', '../../../g',
  '../../../../g', '/./g', '/../g', 'g.', '.g', 'g..', '..g', './../g', './g/.', 'g/./h',
  'g/../h', 'g;x=1/./y', 'g;x=1/../y', 'g?y/./x', 'g?y/../x', 'g#s/./x', 'g#s/../x', 'http:g',
  '\\g', '\\\\g\\h', '/\\g', '\\/g', '%2e', '%2E%2e/g', '.%2e/g', '%2e./g', 'g/%2e%2e', 'g/%2e',
  '..\\g', 'g\\..\\h', '///g', '////g/h', 'g?', 'g#', '?#', '#?', 'ü', '?ü', '#ü',
]);
group('http://example.com/a?b#c', ['', '#d', '?e', 'f', '/']);
group('foo://host/a/b', ['c', '../c', '../../../c', '/c', '//x/y', '?q', '#f', '', '.', '\\c', 'c\\d']);
group('foo:/a/b', ['c', '..', '//x', '?q', '#f', '/.//x', '']);
group('foo:opaque?q#f', ['#x', '', '?x', 'x', '/x', 'bar:x']);
group('mailto:x@y', ['#frag', 'x']);
group('http://user:pass@h:8080/p?q#f', ['x', '/x', '//h2/x', '?y', '#z', '']);
group('http://h/', ['http://[::1]/', '//@h2/', '//user@h2/', '///h3', '\\\\h4', '/\\h5']);

// Authority: credentials.
group(undefined, [
  'http://user:pass@host/', 'http://user:p:ss@host/', 'http://us@er@host/',
  'http://us@er:pa@ss@host/', 'http://:pass@host/', 'http://user:@host/', 'http://@host/',
  'http://:@host/', 'http://a b:c d@host/', 'http://ü:ü@host/', 'http://a%40b:c%3Ad@host/',
  'http://a/b@host/', 'http://a\\b@host/', 'http://a?b@host/', 'http://a#b@host/',
  'http://127.0.0.1:3000@evil.example/', 'http://@/x', 'http://user@/x', 'http://user@',
  'http://user:pass@', 'foo://@host', 'foo://user@', 'foo://user:pass@host:1/p',
  "http://!$&'()*+,;=:~@host/", 'http://"<>[]^`{|}@host/', 'http://%@host/', 'http://\u007f@host/',
  'foo://a:b@', 'http://a@b@c@d/', 'file://user@host/x', 'file://user:pass@/x',
]);

// Hosts: domains.
group(undefined, [
  'http://EXAMPLE.com/', 'http://ex%61mple.com/', 'http://ex%zzmple/', 'http://a%00b/',
  'http://a%20b/', 'http://a<b/', 'http://a>b/', 'http://a^b/', 'http://a|b/', 'http://a*b/',
  'http://a_b/', 'http://a..b/', 'http://./', 'http://../', 'http://example.com./',
  'http://a%/', 'http://a%2/', 'http://a%25b/', 'http://a%2Fb/', 'http://a%3ab/', 'http://a\u007fb/',
  "http://a!$&'()*+,;=b/", 'http://a"b/', 'http://a`b/', 'http://a{b}/', 'http://a~b/',
  'http://-a-/', 'http://a--b/', 'http://xn--tda.com/', 'http://XN--TDA.COM/',
  'http://h\\p', 'http://h?q', 'http://h#f', 'http://h:/', 'http://h', 'http://?', 'http://#',
  'http:///', 'http:///h/', 'http://%41/', 'http://localhost/', 'http://LOCALHOST:8080/',
  'ws://h/?q', 'http://[/', 'http://]/', 'http://a[b]/', 'http://a]b[/',
]);

// Hosts: IPv4 in all its number forms.
group(undefined, [
  'http://127.0.0.1', 'http://127.0.0.1:', 'http://127.0.0.1:99999/', 'http://0x7f.1/',
  'http://0x7F.0.0.1/', 'http://0177.0.0.1/', 'http://2130706433/', 'http://017700000001/',
  'http://0x7f000001/', 'http://127.1/', 'http://127.0.1/', 'http://1.2.3.4./',
  'http://1.2.3.4../', 'http://1.2.3.4.5/', 'http://256.0.0.1/', 'http://1.2.3.256/',
  'http://1.2.65536/', 'http://1.2.65535/', 'http://1.16777215/', 'http://1.16777216/',
  'http://4294967295/', 'http://4294967296/', 'http://0xffffffff/', 'http://0x100000000/',
  'http://1.0x/', 'http://0x/', 'http://0X.0x.0/', 'http://09/', 'http://08.1/', 'http://foo.09/',
  'http://foo.0x4/', 'http://foo.1/', 'http://foo.1./', 'http://1.foo/', 'http://0x1g/',
  'http://1.2.3.4x/', 'http://999999999999999999999/', 'http://0.0.0.0/',
  'http://00000000000000000000000001/', 'http://0x0000000000000000000000001/',
  'http://%30x7f.1/', 'http://１２７.0.0.1/', 'http://0..0x300/', 'http://0.00x/',
  'http://.1.2.3.4/', 'http://1..2/', 'http://1.2.3.4:80/', 'http://0xa.0xb.0xc.0xd/',
  'http://1.2.3.08/', 'http://1.2.3.0x/', 'foo://1.2.3.256/', 'foo://0x7f.1/',
  'http://10.0.0.1%2e/', 'http://256/', 'http://-1/', 'http://1e3/', 'http://01.02.03.04/',
]);

// Hosts: IPv6, written out with compression.
group(undefined, [
  'http://[::1]/', 'http://[::1', 'http://[::1]x/', 'http://[1:2:3:4:5:6:7:8]/',
  'http://[1:2:3:4:5:6:7:8:9]/', 'http://[::]/', 'http://[0:0:0:0:0:0:0:1]/',
  'http://[1:0:0:2:0:0:0:3]/', 'http://[1:0:0:0:2:0:0:3]/', 'http://[0:f:0:0:f:f:0:0]/',
  'http://[::127.0.0.1]/', 'http://[::ffff:1.2.3.4]/', 'http://[1:2:3:4:5:6:1.2.3.4]/',
  'http://[1:2:3:4:5:6:7:1.2.3.4]/', 'http://[::1.2.3.]/', 'http://[::1.2.3.4.5]/',
  'http://[::01.2.3.4]/', 'http://[::256.0.0.1]/', 'http://[::1.2.3]/', 'http://[::.1.2.3]/',
  'http://[:1]/', 'http://[1::2::3]/', 'http://[12345::]/', 'http://[1:]/', 'http://[g::]/',
  'http://[::1]:8080/', 'http://[]/', 'http://[0000:0000::]/', 'http://[::0:0:1]/',
  'http://[1:0::]/', 'http://[ABCD:EF01::]/', 'http://[0001:0002::0003]/',
  'http://[1:2:3:4:5:6:7::]/', 'http://[::2:3:4:5:6:7:8]/', 'http://[1::8]/',
  'http://[1:2:3:4:5::8]/', 'http://[1:2:3:4:5:6:7:8::]/', 'http://[::1:2:3:4:5:6:7:8]/',
  'http://[1:2:3:4::1.2.3.4]/', 'http://[::1.2.3.4x]/', 'http://[::1%2]/', 'http://[%3A%3A1]/',
  'http://[::1]:/', 'http://[::1]]/', 'http://[[::1]/', 'foo://[::1]/', 'foo://[::1]:99/',
  'foo://[x]/', 'file://[::1]/x', 'http://[0:0:1:0:0:0:0:0]/', 'http://[1:0:1:0:1:0:1:0]/',
  'http://[::ffff:0:0]/', 'http://[::1.2.3.04]/', 'http://[::0.0.0.0]/', 'http://[a:b:c:d:e:f:1.2.3.4]/',
]);

// Hosts: opaque hosts of non-special URLs.
group(undefined, [
  'foo://host/path', 'foo://HOST/', 'foo://h%41st/', 'foo://ho st/', 'foo://ü/', 'foo://a%zz/',
  'foo://a<b/', 'foo://a^b/', 'foo://a|b/', 'foo://a%00b/', "foo://a!$&'()*+,;=b/",
  'foo://a"b/', 'foo://a`b{}/', 'foo://\u007f/', 'foo://a\u0001b/', 'foo://a\\b/', 'foo://h?q',
  'foo://h#f', 'foo://h:80/', 'foo://h:/', 'foo://:80/', 'foo://%/', 'foo://~/', 'foo:////x',
]);

// Port.
group(undefined, [
  'http://h:65535/', 'http://h:65536/', 'http://h:0/', 'http://h:080/', 'http://h:80/',
  'https://h:443/', 'https://h:80/', 'ws://h:80/', 'ws://h:443/', 'wss://h:443/', 'ftp://h:21/',
  'ftp://h:22/', 'http://h:1a/', 'http://h:-1/', 'http://h: 1/', 'http://h:1 /',
  'http://h:00000000000000000000080/', 'http://h:99999999999999999999999/', 'http://:80/',
  'file://h:80/', 'http://h:8080?q', 'http://h:8080#f', 'http://h:8080\\p', 'foo://h:8080\\p',
  'http://h::80/', 'http://h:80:80/', 'http://h:+80/', 'http://h:%38%30/', 'http://h:١/',
]);

// File URLs and Windows drive letters.
group(undefined, [
  'file:///C:/demo', 'file://LOCALHOST/x', 'file://localhost', 'file:/x', 'file:x', 'file:',
  'file://', 'file:///', 'file:c:\\foo\\bar', 'file://C:/x', 'file://C|/x', 'file:///C:/../..',
  'file:///C:/..', 'file:///c|', 'file:///c:', 'file://host/share/x', 'file://ü/x',
  'file://1.2.3.4/x', 'file://0x7f.1/', 'file:///./x', 'file:?q', 'file:#f', 'file:/C|/x',
  'file:C|/x', 'file:..', 'file:///c:/x/../../y', 'file:\\\\h\\x', 'file:/\\h/x', 'file:\\/h/x',
  'file:////h/x', 'file://///h/x', 'file:///C:a', 'file:///Ca:/', 'file:///1:/', 'file:///ab/C:',
  'file://localhost/C:/x', 'file://h%2F/x', 'file://%41/x', 'file://a b/x', 'file://[::1]/x?q#f',
  'FILE:///X', 'file://host:/x', 'file://h?q', 'file://h#f', 'file://h\\x', 'file:/./C:/x',
  'file:///C%3A/x', 'file:///C%7C/x', 'file:C:', 'file:C', 'file://C:', 'file://C%3A/x',
]);
group('file:///C:/demo', ['/x', 'x', '../..', '//host/x', '\\\\server\\share', 'C|', 'D:/y',
  '/D|/y', '?q', '#f', '', 'file:x', 'file:/x', 'file:', 'file:?q', 'file:C|', 'http://h/', '//', '///x']);
group('file://host/dir/file', ['/C|/x', 'x', '..', '../..', '/x', '//', '//other/y', '?q', '']);
group('file:///', ['\\\\server\\share', 'x', 'c:', 'c:/x', '/c:']);
group('http://h/a', ['file:x', 'file:/x', 'file://x']);

// Path state: dot segments and the path percent-encode set.
group(undefined, [
  'http://h/a b', 'http://h/ü', 'http://h/%zz%', 'http://h/%2',
  'http://h/a/../b/./c', 'http://h/a/..', 'http://h/a/.', 'http://h/.%2e/x', 'http://h/%2e/x',
  'http://h/%2E%2E', 'http://h/.%2E', 'http://h/%2e.', 'http://h/...', 'http://h/..x/', 'http://h//x',
  'http://h\\a\\b', 'foo://h/a\\b', 'foo://h/a/../b', 'foo://h/.', 'foo:/a/../..//b',
  'foo:/.//b', 'foo:/..//b', 'foo://h', 'foo://h/', 'http://h/a?b', 'http://h/?', 'http://h/#',
  'http://h/a#b?c', 'http://h/[]', "http://h/'", 'http://h/;,=&+$!*()~@:', 'http://h/\u007f\u0080',
  'http://h/%', 'http://h/a%2fb', 'http://h/a%5Cb', 'http://h/../../../', 'http://h/./././',
  'http://h/a/b/../../../c', 'http://h/a/./../b', 'http://h/\uD83D\uDE00', 'http://h/\uFFFD',
  'http://h/a/%2e%2e/%2E/b', 'foo:/.', 'foo:/a/..', 'foo:/..//', 'sc:/a/b/../../',
]);

// Opaque paths.
group(undefined, [
  'mailto:user@example.com', 'data:text/plain,hi there', 'javascript:alert(1)', 'sc:a b?c',
  'sc:a b#c', 'sc:\u0001ü', 'sc:', 'sc:?q#f', 'sc:%zz', 'sc:a/../b', 'sc:\\a', 'sc:a"b<>`{}',
  'sc:a\u007fb', 'about:blank', 'sc:#', 'sc:?', 'sc:a?b?c#d#e',
]);
add('sc:a ?c', undefined, {
  note: 'a space before "?" in an opaque path is now written as %20',
  expect: { href: 'sc:a%20?c', pathname: 'a%20' },
});
add('sc:a #c', undefined, {
  note: 'a space before "#" in an opaque path is now written as %20',
  expect: { href: 'sc:a%20#c', pathname: 'a%20' },
});
add('sc:a  ?c', undefined, {
  note: 'a space before "?" in an opaque path is now written as %20',
  expect: { href: 'sc:a %20?c', pathname: 'a %20' },
});

// Query and fragment percent-encode sets.
group(undefined, [
  'http://h/?a b"#<>\'', 'foo://h/?a b"<>\'', 'http://h/?ü', 'http://h/?%zz', 'http://h/?`{}|^',
  'http://h/?\u0001\u007f', 'http://h/?a?b', 'sc:x?a\'b', 'http://h/#a b"<>`', 'http://h/#ü',
  'http://h/#%zz', 'http://h/##', "http://h/#{}|^'", 'http://h/#\u0001\u007f', 'http://h/#?#',
  'foo:#a b', 'http://h/?#', 'http://h/?q#',
]);

// Origins.
group(undefined, [
  'ws://h:81/', 'ftp://h/', 'file:///x', 'blob:file:///x',
  'blob:ftp://x/', 'blob:blob:https://x/', 'blob:http://h:8080/x', 'blob:https://h:443/x',
  'blob:', 'blob:x', 'blob:ws://h/', 'blob:HTTPS://H/', 'BLOB:https://h/',
]);

// Internationalised domain names (UTS 46 through the system IDNA library).
group(undefined, [
  'http://ü.com/', 'http://Ü.COM/', 'http://faß.de/', 'http://example。com/', 'http://ｅｘａｍｐｌｅ.com/',
  'http://a％b.ü/', 'http://%ef%bc%85.com/', 'http://\u00ad/', 'http://a\u00adb/', 'http://ü%2e.com/',
  'http://ü.xn--tda/', 'http://xn--tda.ü/', 'http://ü..b/', 'http://ü./', 'http://%C3%BC/',
  'http://%C3%BC%2e%41/', 'http://%ef%bb%bfexample.com/', 'http://\u200d/', 'http://ü\u0300/',
  'http://ü⒈com/', 'foo://ü.com/', 'file://Ü.com/x', 'http://ü:8080/',
  'http://%80/', 'http://%C3/', 'http://ü a/', 'http://ü*/',
]);
// CheckHyphens and VerifyDnsLength false; symbols and emoji are valid; a
// label beginning "xn--" in a domain that is not all ASCII must decode.
group(undefined, [
  'https://%e2%98%83', 'http://☕.example/', 'http://♥.☃/', 'http://😀/', 'http://%F0%9F%98%80/',
  'http://-ü/', 'http://ü-/', 'http://ab--c.ü/', 'http://-a-.ü/', 'http://.ü/', 'http://ü../',
  `http://${'ü'.repeat(70)}/`, `http://a.ü.${'b'.repeat(64)}/`,
  'http://ü.XN--TDA/', 'http://ｘｎ--tda.ü/', 'http://ü.xn--ab-yka/', 'http://xn--ab-yka.ü/',
  'http://ü.xn--/', 'http://ü.xn--pokxncvks/', 'http://ü.XN--pokxncvks/', 'http://xn--a.ü/',
  'http://ü.xn--8i7caa/', 'http://ü.xn--ü/', 'http://ع١٢٣/', 'http://a١٢٣/',
]);
const asciiDomain = 'an ASCII domain is only lower-cased, whatever UTS 46 says of its labels';
const lowerCased = (input, host) => add(input, undefined, {
  note: asciiDomain,
  expect: { href: `http://${host}/`, protocol: 'http:', username: '', password: '', host,
            hostname: host, port: '', pathname: '/', search: '', hash: '', origin: `http://${host}` },
});
lowerCased('http://xn--a.com/', 'xn--a.com');
lowerCased('http://XN--A/', 'xn--a');
lowerCased('http://a.b.c.xn--pokxncvks', 'a.b.c.xn--pokxncvks');
lowerCased('http://a.b.c.XN--pokxncvks', 'a.b.c.xn--pokxncvks');
lowerCased('http://10.0.0.xn--pokxncvks/', '10.0.0.xn--pokxncvks');
lowerCased('http://xn--/', 'xn--');
lowerCased('http://XN--/', 'xn--');

// Where Node.js 20 keeps an older reading of the standard.
const dotDot = 'a ".." at the end of a path leaves an empty last segment, so the path is "/"';
add('foo:/..', undefined, { note: dotDot, expect: { href: 'foo:/', pathname: '/' } });
add('foo://h/..', undefined, { note: dotDot, expect: { href: 'foo://h/', pathname: '/' } });
add('../..', 'foo:/a/b', { note: dotDot, expect: { href: 'foo:/', pathname: '/' } });
add('http://h/a"b<c>d`e{f}g^h|i', undefined, {
  note: 'the path percent-encode set includes "^"',
  expect: { href: 'http://h/a%22b%3Cc%3Ed%60e%7Bf%7Dg%5Eh|i',
            pathname: '/a%22b%3Cc%3Ed%60e%7Bf%7Dg%5Eh|i' },
});

// Where Node.js 20 keeps an older UTS 46: in a domain holding a character of
// Bidi_Class R, AL or AN (Arabic-Indic digits), CheckBidi holds every label
// to the bidi rule; a Punycode label must decode to something that neither
// is all ASCII nor itself begins "xn--".
const uts46 = (input, why) => add(input, undefined, { note: `UTS 46: ${why}`, expect: 'failure' });
uts46('http://١٢٣/', 'CheckBidi: a label must begin with Bidi_Class L, R or AL, not an Arabic-Indic digit (AN)');
uts46('http://1.ع/', 'CheckBidi: a label must begin with Bidi_Class L, R or AL, not a digit (EN)');
uts46('http://ü.xn--abc-/', 'a Punycode label that decodes to ASCII alone is an error');
uts46('http://ü.xn--xn---3ra/', 'a label that begins "xn--" after decoding is an error');

export const cases = list;
