// A failure as a person reads it: a sentence in the interface language that says what happened and what to
// do, and the technical detail (a request's name, a network library's message, the cause under a native
// message) apart, for a "details" toggle. Texts the dictionaries translate are shown as they are.
export interface ExplainedFailure {
  sentence: string;
  detail: string | null;
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

const CJK = /[\u3400-\u9fff]/;
// The stand-in's refusal names the request it does not serve.
const STANDIN_NOT_PROVIDED = '本地服务替身不提供此功能：{value0}'.slice(0, -'{value0}'.length);
// What a network library says when the machine is offline, a host is unknown or a connection fails.
const NETWORK = /error sending request|could(?:n't| not) (?:connect|resolve)|failed to connect|connection (?:refused|reset|closed)|timed? ?out|network is unreachable|no route to host|ssl|tls|certificate|curl|dns/i;

export const TEXT_STANDIN_REFUSED = '本地服务替身不提供这项功能：需要连接完整的 NUV 服务后才能使用。';
export const TEXT_NETWORK_FAILED = '无法连接到服务器。请检查网络连接和代理设置，然后重试。';
export const TEXT_UNEXPLAINED = '操作未能完成。请重试；问题仍然存在时，可以把详细信息告诉我们。';

export function explain_failure(text: string, translate: Translate): ExplainedFailure {
  const trimmed = text.trim();
  if (trimmed.startsWith(STANDIN_NOT_PROVIDED)) {
    return { sentence: translate(TEXT_STANDIN_REFUSED), detail: trimmed.slice(STANDIN_NOT_PROVIDED.length) };
  }
  // A native message with its causes joined on by ": ": the message is the sentence, a technical cause the
  // detail (with the network's advice where the cause is the network's).
  const at = trimmed.indexOf(': ');
  if (at > 0 && CJK.test(trimmed.slice(0, at)) && !CJK.test(trimmed.slice(at + 2))) {
    const cause = trimmed.slice(at + 2);
    const head = translate(trimmed.slice(0, at));
    return { sentence: NETWORK.test(cause) ? `${head} ${translate(TEXT_NETWORK_FAILED)}` : head, detail: cause };
  }
  const translated = translate(trimmed);
  if (!CJK.test(trimmed) && translated === trimmed && /[A-Za-z]{3}/.test(trimmed)) {
    return { sentence: translate(NETWORK.test(trimmed) ? TEXT_NETWORK_FAILED : TEXT_UNEXPLAINED), detail: trimmed };
  }
  return { sentence: translated, detail: null };
}
